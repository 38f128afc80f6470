#include "conference/spool_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace ziq {
namespace {

// How writers and the owner agree: a writer appends only while it holds a
// write lock on the whole file and after checking that the name still leads
// to the file it opened; the owner renames the file away first and then takes
// the same lock once. An append that checked the name before the rename
// therefore finishes before the owner reads, and one that checks after the
// rename sees another file under the name (or none) and opens again. No line
// is lost and none is read twice.

constexpr int kLockPauseMicros = 1000;
constexpr int kLockAttempts = 3000;  // about three seconds, then go on unlocked
constexpr int kReopenAttempts = 100;

int OpenErrorNumber(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    default:
      return 5;
  }
}

void PauseBriefly() {
  timespec pause{0, kLockPauseMicros * 1000L};
  nanosleep(&pause, nullptr);
}

// Bounded: a process that stopped while holding the lock must not stop the
// others for good. Without the lock the old unguarded behaviour remains.
bool LockWholeFile(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    PauseBriefly();
  }
  return false;
}

bool StillNamed(int fd, const std::string& path) {
  struct stat opened {}, named {};
  if (fstat(fd, &opened) != 0 || stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

int WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 101;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int ReadAll(int fd, std::string& content) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 100;
    if (n == 0) return 0;
    content.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

int AppendToSpool(const std::string& path, const std::string& text) {
  for (int attempt = 0;; ++attempt) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return OpenErrorNumber(errno);
    LockWholeFile(fd);
    if (!StillNamed(fd, path) && attempt < kReopenAttempts) {
      close(fd);
      continue;
    }
    // A line that does not fit (disk full) is taken back whole, so that the
    // lines stored before it are all the reader finds.
    struct stat before {};
    const bool sized = fstat(fd, &before) == 0;
    int result = WriteAll(fd, text);
    if (result != 0 && sized) {
      [[maybe_unused]] int ignored = ftruncate(fd, before.st_size);  // the failure is reported already
    }
    close(fd);
    return result;
  }
}

int TakeOverSpool(const std::string& path, const std::string& privatePath, std::string& content) {
  content.clear();
  if (rename(path.c_str(), privatePath.c_str()) != 0) return 0;
  int fd = open(privatePath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return OpenErrorNumber(errno);
  LockWholeFile(fd);
  int result = ReadAll(fd, content);
  close(fd);
  unlink(privatePath.c_str());
  return result;
}

}  // namespace ziq
