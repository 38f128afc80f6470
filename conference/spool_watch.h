// A watch on the spool folder that ends the door's idle wait as soon as a
// line has been written to its own spool file, so that the next pass of the
// input loop polls at once instead of at the next turn of the poll cadence.
// Where the folder cannot be watched (no inotify, a network file system) the
// cadence alone brings the lines in.
#pragma once

#include <string>

namespace ziq {

struct Terminal;

class SpoolWatch {
 public:
  SpoolWatch() = default;
  SpoolWatch(const SpoolWatch&) = delete;
  SpoolWatch& operator=(const SpoolWatch&) = delete;
  ~SpoolWatch();

  // Watches the folder of spoolPath for writes of that file and registers the
  // watch with the terminal's idle wait. Tried once; false when unavailable.
  bool Start(Terminal& t, const std::string& spoolPath);
  void Stop();
  bool Started() const { return tried_; }
  bool Active() const { return fd_ >= 0; }
  // Reads every waiting event; true when one of them names the own file (or
  // events were lost, so it may have).
  bool DrainForOwnFile();

 private:
  Terminal* terminal_ = nullptr;
  int fd_ = -1;
  bool tried_ = false;
  std::string fileName_;
};

}  // namespace ziq
