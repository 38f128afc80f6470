#include "conference/spool_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "terminal/terminal.h"

namespace ziq {
namespace {

// A writer closes the file once its line is complete, and a file moved into
// place under the name is complete too. Creation and each write are left out:
// they come before the line is whole and would start a take-over too early.
// The door's own take-over renames the file to another name and deletes that,
// neither of which is watched under the own name.
constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

}  // namespace

SpoolWatch::~SpoolWatch() { Stop(); }

bool SpoolWatch::Start(Terminal& t, const std::string& spoolPath) {
  if (tried_) return Active();
  tried_ = true;
  size_t slash = spoolPath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : spoolPath.substr(0, slash + 1);
  fileName_ = slash == std::string::npos ? spoolPath : spoolPath.substr(slash + 1);
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  if (inotify_add_watch(fd, folder.c_str(), kWatchedEvents) < 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  terminal_ = &t;
  t.wakeFds.push_back(fd_);
  t.wakeCheck = [this](int readable) { return readable != fd_ || DrainForOwnFile(); };
  return true;
}

void SpoolWatch::Stop() {
  if (fd_ < 0) return;
  if (terminal_ != nullptr) {
    auto& fds = terminal_->wakeFds;
    fds.erase(std::remove(fds.begin(), fds.end(), fd_), fds.end());
    terminal_->wakeCheck = nullptr;
  }
  close(fd_);
  fd_ = -1;
  terminal_ = nullptr;
}

bool SpoolWatch::DrainForOwnFile() {
  if (fd_ < 0) return false;
  bool own = false;
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      struct inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      if ((event.mask & IN_Q_OVERFLOW) != 0) own = true;
      // Any letter case: another program may have made the file as NODE3.TEL.
      if (event.len > 0 && strncasecmp(fileName_.c_str(), name, event.len) == 0) own = true;
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  return own;
}

}  // namespace ziq
