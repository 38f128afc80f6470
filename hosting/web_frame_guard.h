// What a browser sends on a WebSocket, read by the host before the web
// library sees it. The library (libwebsockets 4.1) takes a client's frame
// that carries no mask, which a server must refuse (RFC 6455, 5.1). Once a
// plain connection has become a WebSocket, the library's descriptor is moved
// onto one end of a socket pair and the host carries the bytes between the
// browser's connection and the other end, reading every frame header on the
// way in and passing nothing from the first unmasked frame on.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ziq {

// Follows the frames of the stream a client sends, from a frame's start.
class ClientFrames {
 public:
  // Takes the stream's next bytes; returns how many of them may go on: all,
  // or those before the header of a frame without a mask.
  size_t Take(std::string_view bytes);
  bool Unmasked() const { return unmasked_; }

 private:
  void HeaderDone();

  unsigned char header_[14] = {};
  size_t have_ = 0;  // header bytes so far
  size_t need_ = 2;  // header bytes this frame has (known from its second byte)
  uint64_t payloadLeft_ = 0;
  bool unmasked_ = false;
};

// One WebSocket connection carried through the host.
class FrameGuard {
 public:
  FrameGuard() = default;
  ~FrameGuard();
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;

  // Keeps the connection behind the library's descriptor and moves the
  // descriptor onto a socket pair; false, with nothing changed, when it
  // cannot.
  bool Start(int libraryFd);
  int LibraryFd() const { return libraryFd_; }
  // Bytes the library has been given so far.
  uint64_t Passed() const { return passed_; }
  // An unmasked frame came: nothing more is read from the browser.
  bool Unmasked() const { return frames_.Unmasked(); }
  // Both sides are closed: the guard may go.
  bool Done() const { return browser_ < 0 && inside_ < 0; }
  // The library has closed its end; the rest is on its way to the browser.
  bool Closing() const { return libraryEnded_ && !Done(); }

  void AddPollEntries(std::vector<pollfd>& fds);
  void Service(const std::vector<pollfd>& fds);

 private:
  void ReadBrowser();
  void ReadLibrary();
  void FlushToLibrary();
  void FlushToBrowser();
  void CloseBrowser();
  void CloseAll();

  int libraryFd_ = -1;  // the library's descriptor (the library closes it)
  int browser_ = -1;    // the browser's connection
  int inside_ = -1;     // the socket pair's other end
  std::string toLibrary_, toBrowser_;
  ClientFrames frames_;
  uint64_t passed_ = 0;
  bool browserEnded_ = false;  // the browser sent its last byte
  bool libraryEnded_ = false;  // the library closed its end
  bool insideShut_ = false;
  size_t entry_ = 0;  // where this guard's two poll entries stand
};

}  // namespace ziq
