#include "conference/spool_wake.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "terminal/terminal.h"

namespace ziq {
namespace {

struct SplitPath {
  std::string folder;
  std::string file;
};

SplitPath Split(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// "ziqtalk-spool/<device>/<inode>/" of the folder, empty when it cannot be
// looked at.
std::string FolderName(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  char text[80];
  std::snprintf(text, sizeof text, "ziqtalk-spool/%llx/%llx/", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return text;
}

// The address of an abstract name: a NUL, then the name, no terminator.
bool AbstractAddress(const std::string& name, sockaddr_un& address, socklen_t& length) {
  address = {};
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() + 1 > sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

int DatagramSocket() { return socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

}  // namespace

std::string WakeName(const std::string& spoolPath) {
  SplitPath parts = Split(spoolPath);
  std::string folder = FolderName(parts.folder);
  return folder.empty() ? std::string() : folder + parts.file;
}

SpoolWake::~SpoolWake() {
  Stop();
  if (sendFd_ >= 0) close(sendFd_);
}

bool SpoolWake::Listen(Terminal& t, const std::string& ownSpoolPath) {
  if (tried_) return Active();
  tried_ = true;
  sockaddr_un address;
  socklen_t length = 0;
  if (!AbstractAddress(WakeName(ownSpoolPath), address, length)) return false;
  int fd = DatagramSocket();
  if (fd < 0) return false;
  // A name in use belongs to another listener (an earlier door of the node
  // that still runs, or a stranger): this door then goes by the cadence.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return false;
  }
  listenFd_ = fd;
  terminal_ = &t;
  t.wakeFds.push_back(fd);
  t.wakeCheck = [this](int readable) { return readable != listenFd_ || Drain(); };
  return true;
}

void SpoolWake::Stop() {
  if (listenFd_ < 0) return;
  if (terminal_ != nullptr) {
    auto& fds = terminal_->wakeFds;
    fds.erase(std::remove(fds.begin(), fds.end(), listenFd_), fds.end());
    terminal_->wakeCheck = nullptr;
  }
  close(listenFd_);
  listenFd_ = -1;
  terminal_ = nullptr;
}

bool SpoolWake::Drain() {
  if (listenFd_ < 0) return false;
  // Many wakes are taken by one call; a wake's content means nothing.
  constexpr unsigned kAtOnce = 16;
  char bytes[kAtOnce];
  iovec parts[kAtOnce];
  mmsghdr messages[kAtOnce];
  for (unsigned i = 0; i < kAtOnce; ++i) {
    parts[i] = {&bytes[i], 1};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  bool any = false;
  for (;;) {
    int n = recvmmsg(listenFd_, messages, kAtOnce, MSG_DONTWAIT, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (static_cast<unsigned>(n) < kAtOnce) break;
  }
  return any;
}

void SpoolWake::Wake(const std::string& spoolPath) {
  SplitPath parts = Split(spoolPath);
  if (parts.folder != folder_ || folderName_.empty()) {
    folder_ = parts.folder;
    folderName_ = FolderName(folder_);
  }
  sockaddr_un address;
  socklen_t length = 0;
  if (folderName_.empty() || !AbstractAddress(folderName_ + parts.file, address, length)) return;
  if (sendFd_ < 0) sendFd_ = DatagramSocket();
  if (sendFd_ < 0) return;
  // Nobody listening, a full queue, a name of another socket type: the
  // recipient reads its file at the next turn of its cadence.
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored =
      sendto(sendFd_, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
}

}  // namespace ziq
