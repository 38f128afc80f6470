// A wake that tells one door that a line has reached its spool file, so that
// its idle wait ends at once instead of at the next turn of the poll cadence.
//
// Each door listens on a datagram socket of its own in the abstract socket
// namespace, named after the spool folder (device and inode, so that every
// path to the folder gives the same name) and the door's spool file name. A
// sender that has appended a line sends one byte to the recipient's name and
// nothing else: only the recipient wakes, and the spool folder holds no entry
// beyond the spool files. The wake is only a hint and never waits: a name
// nobody listens on (a door on another machine, a door gone), a queue that is
// full or a name taken by something else costs the cadence, never a line.
#pragma once

#include <sys/types.h>

#include <string>

namespace ziq {

struct Terminal;

// The abstract socket name of the wake of the spool file at spoolPath, empty
// when the folder cannot be looked at.
std::string WakeName(const std::string& spoolPath);

class SpoolWake {
 public:
  SpoolWake() = default;
  SpoolWake(const SpoolWake&) = delete;
  SpoolWake& operator=(const SpoolWake&) = delete;
  ~SpoolWake();

  // Listens for wakes of the own spool file and registers them with the
  // terminal's idle wait. Tried once; false when unavailable.
  bool Listen(Terminal& t, const std::string& ownSpoolPath);
  void Stop();
  bool Started() const { return tried_; }
  bool Active() const { return listenFd_ >= 0; }
  // Reads every waiting wake; true when there was at least one.
  bool Drain();

  // Wakes the door whose spool file is at spoolPath. Never blocks.
  void Wake(const std::string& spoolPath);

 private:
  Terminal* terminal_ = nullptr;
  int listenFd_ = -1;
  int sendFd_ = -1;
  bool tried_ = false;
  // The folder of the last file woken and its part of the name, so that a
  // broadcast looks at the folder once.
  std::string folder_;
  std::string folderName_;
};

}  // namespace ziq
