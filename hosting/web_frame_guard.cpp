/*
 * Relays bytes between a browser's connection and the library that serves it, and stops the
 * browser's stream at the first frame whose mask bit is not set. Start slips a socket pair under
 * the library's descriptor; after that each round is AddPollEntries, poll, Service. Each direction
 * has its own buffer, and a full one stops the reading that feeds it. When the browser ends, the
 * library is told after the remaining bytes; when the library ends, everything closes once the
 * browser has its last bytes.
 */
#include "hosting/web_frame_guard.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hosting/output_queue.h"

namespace ziq {
namespace {

constexpr size_t kChunk = 4096;
// Past this much waiting for one side, the other side is not read.
constexpr size_t kLimit = OutputQueue::kLimit;

}  // namespace

// Returns how many of the bytes may go on to the library. Header and payload counts are kept
// between calls, so a frame may be split anywhere. With unmasked_ already set the loop does not
// run and the full size comes back, so ReadBrowser asks Unmasked() before calling.
size_t ClientFrames::Take(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size() && !unmasked_) {
    if (payloadLeft_ > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(payloadLeft_, bytes.size() - i));
      i += n;
      payloadLeft_ -= n;
      continue;
    }
    header_[have_++] = static_cast<unsigned char>(bytes[i++]);
    if (have_ == 2) {
      if ((header_[1] & 0x80) == 0) {
        unmasked_ = true;
        // Cuts just before the offending header: if its two bytes stand at 10 and 11, i is 12 and
        // 10 bytes pass. If the first came with the previous call, i is 1 and nothing passes.
        return i >= 2 ? i - 2 : 0;  // the header's first byte may have gone on already
      }
      unsigned length = header_[1] & 0x7F;
      // Two fixed bytes, the longer length if there is one, and the four mask bytes: length 5
      // needs 6 bytes, 126 needs 8 and 127 needs 14.
      need_ = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
    }
    if (have_ == need_) HeaderDone();
  }
  return bytes.size();
}

// Reads the payload length, high byte first: after 126, the bytes 1 and 0 mean 256. A payload of 0
// makes the next byte the start of a new header.
void ClientFrames::HeaderDone() {
  unsigned length = header_[1] & 0x7F;
  uint64_t payload = length;
  if (length == 126) payload = (uint64_t{header_[2]} << 8) | header_[3];
  if (length == 127) {
    payload = 0;
    for (size_t k = 2; k < 10; ++k) payload = (payload << 8) | header_[k];
  }
  payloadLeft_ = payload;
  have_ = 0;
  need_ = 2;
}

FrameGuard::~FrameGuard() { CloseAll(); }

bool FrameGuard::Start(int libraryFd) {
  int browser = fcntl(libraryFd, F_DUPFD_CLOEXEC, 0);
  if (browser < 0) return false;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    close(browser);
    return false;
  }
  // The library's descriptor now names the pair's end; the browser's
  // connection stays open through the copy.
  if (dup3(ends[0], libraryFd, O_CLOEXEC) < 0) {
    close(browser);
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  // Left open, this second name for the library's end would keep inside_ from seeing the end of
  // stream when the library closes.
  close(ends[0]);
  libraryFd_ = libraryFd;
  browser_ = browser;
  inside_ = ends[1];
  return true;
}

void FrameGuard::AddPollEntries(std::vector<pollfd>& fds) {
  entry_ = fds.size();
  // A side with nothing to wait for is left out: a closed peer would wake
  // poll() at once, again and again.
  pollfd browser{-1, 0, 0}, inside{-1, 0, 0};
  if (browser_ >= 0) {
    if (!browserEnded_ && !Unmasked() && toLibrary_.size() < kLimit) browser.events |= POLLIN;
    if (!toBrowser_.empty()) browser.events |= POLLOUT;
    if (browser.events != 0) browser.fd = browser_;
  }
  if (inside_ >= 0) {
    if (!libraryEnded_ && toBrowser_.size() < kLimit) inside.events |= POLLIN;
    if (!toLibrary_.empty()) inside.events |= POLLOUT;
    if (inside.events != 0) inside.fd = inside_;
  }
  // Both entries are pushed even when unused, so Service finds them at entry_ and entry_ + 1; poll
  // skips a negative descriptor.
  fds.push_back(browser);
  fds.push_back(inside);
}

void FrameGuard::Service(const std::vector<pollfd>& fds) {
  if (entry_ + 1 >= fds.size()) return;
  const pollfd& browser = fds[entry_];
  const pollfd& inside = fds[entry_ + 1];
  if (browser_ >= 0 && browser.fd == browser_ && (browser.revents & (POLLIN | POLLHUP | POLLERR))) {
    ReadBrowser();
  }
  if (inside_ >= 0 && inside.fd == inside_ && (inside.revents & (POLLIN | POLLHUP | POLLERR))) {
    ReadLibrary();
  }
  // What was just read is sent at once, without waiting for POLLOUT. FlushToBrowser may close
  // everything, and FlushToLibrary then returns because inside_ is -1.
  FlushToBrowser();
  FlushToLibrary();
}

void FrameGuard::ReadBrowser() {
  // Asked again because poll reports a hang-up or error even on a side that was waiting just to
  // write. One read can carry the buffer past kLimit by less than a chunk.
  if (browserEnded_ || Unmasked() || toLibrary_.size() >= kLimit) return;
  char buffer[kChunk];
  ssize_t n = read(browser_, buffer, sizeof buffer);
  if (n > 0) {
    std::string_view bytes(buffer, static_cast<size_t>(n));
    toLibrary_.append(bytes.substr(0, frames_.Take(bytes)));
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    browserEnded_ = true;
  }
}

void FrameGuard::ReadLibrary() {
  if (libraryEnded_ || toBrowser_.size() >= kLimit) return;
  char buffer[kChunk];
  ssize_t n = read(inside_, buffer, sizeof buffer);
  if (n > 0) {
    toBrowser_.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    libraryEnded_ = true;
  }
}

void FrameGuard::FlushToLibrary() {
  if (inside_ < 0) return;
  while (!toLibrary_.empty()) {
    ssize_t n = send(inside_, toLibrary_.data(), toLibrary_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      toLibrary_.erase(0, static_cast<size_t>(n));
      passed_ += static_cast<uint64_t>(n);
      continue;
    }
    // Returning here also puts off the shutdown below until the buffer is empty.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    toLibrary_.clear();  // the library has closed its end
    libraryEnded_ = true;
  }
  // The browser's end of the stream reaches the library once all else has.
  if (browserEnded_ && !insideShut_) {
    shutdown(inside_, SHUT_WR);
    insideShut_ = true;
  }
}

void FrameGuard::FlushToBrowser() {
  if (browser_ < 0) {
    // Emptied so that it never reaches kLimit: the library can go on writing until it closes its
    // end.
    toBrowser_.clear();
  }
  while (browser_ >= 0 && !toBrowser_.empty()) {
    ssize_t n = send(browser_, toBrowser_.data(), toBrowser_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      toBrowser_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    CloseBrowser();  // gone: what the library says next goes nowhere
  }
  if (libraryEnded_ && toBrowser_.empty()) CloseAll();
}

// Setting browserEnded_ lets FlushToLibrary pass the end on to the library, while inside_ stays
// open.
void FrameGuard::CloseBrowser() {
  if (browser_ >= 0) close(browser_);
  browser_ = -1;
  toBrowser_.clear();
  browserEnded_ = true;
}

void FrameGuard::CloseAll() {
  CloseBrowser();
  if (inside_ >= 0) close(inside_);
  inside_ = -1;
}

}  // namespace ziq
