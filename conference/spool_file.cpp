#include "conference/spool_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/file_names.h"

namespace ziq {
namespace {

// How writers and the owner agree: a writer appends only while it holds a
// write lock on the whole file and after checking that the name still leads
// to the file it opened; the owner renames the file away first and then takes
// the same lock once. An append that checked the name before the rename
// therefore finishes before the owner reads, and one that checks after the
// rename sees another file under the name (or none) and opens again. No line
// is lost and none is read twice.

constexpr long kLockPauseNanos = 1'000'000L;
constexpr int kLockAttempts = 3000;  // about three seconds, then go on unlocked
constexpr int kReopenAttempts = 300;
constexpr int kQuickReopens = 10;
constexpr long kReopenPauseNanos = 10'000'000L;
// A server out of reach is waited for about a minute, as shared-file reads are.
constexpr int kServerPauses = 600;
constexpr long kServerPauseNanos = 100'000'000L;
// A call that found the file taken over from under it: open the name again.
constexpr int kTakenOver = -1;

// On a network file system the file behind a name can change between two
// calls of one node: a stale handle, a name that vanished on its way, or a
// creating open that lost the race with another machine's.
bool TakenOver(int error) { return error == ESTALE || error == ENOENT || error == EEXIST; }

// A handle that a reconnect to the server left bad is as good as taken over.
bool HandleLost(int error) { return error == ESTALE || error == ENOENT || error == EBADFD; }

// A network folder whose server is gone for the moment (a brick restarting).
bool ServerOutOfReach(int error) { return error == ENOTCONN; }

void Nap(long nanos) {
  timespec pause{0, nanos};
  nanosleep(&pause, nullptr);
}

void PauseForServer() { Nap(kServerPauseNanos); }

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

// A client that keeps a name's old file at hand for a while opens it again
// at once: after a few quick reopens each one waits a little, for about
// three seconds in all.
void PauseBeforeReopen(int attempt) {
  if (attempt >= kQuickReopens) Nap(kReopenPauseNanos);
}

void PauseBriefly() { Nap(kLockPauseNanos); }

// Bounded: a process that stopped while holding the lock must not stop the
// others for good. Without the lock the old unguarded behaviour remains.
// 0 locked, 1 going on unlocked, or kTakenOver.
int LockWholeFile(SpoolCalls& calls, int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (calls.Lock(fd, lock) == 0) return 0;
    if (HandleLost(errno)) return kTakenOver;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return 1;
    PauseBriefly();
  }
  return 1;
}

bool StillNamed(int fd, const std::string& path) {
  struct stat opened {}, named {};
  if (fstat(fd, &opened) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// 0, 101, or kTakenOver when the file went away before any byte landed.
int WriteAll(SpoolCalls& calls, int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = calls.Write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0 && HandleLost(errno)) return kTakenOver;
    if (n <= 0) return 101;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// 0, 100, or kTakenOver.
int ReadAll(SpoolCalls& calls, int fd, std::string& content) {
  char buffer[4096];
  for (;;) {
    ssize_t n = calls.Read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && HandleLost(errno)) return kTakenOver;
    if (n < 0) return 100;
    if (n == 0) return 0;
    content.append(buffer, static_cast<size_t>(n));
  }
}

// Opened without following a link and without waiting for a FIFO's other
// end; kept only when it is a plain file.
constexpr int kSpoolOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool NotAFileError(int error) {
  return error == ELOOP || error == EISDIR || error == ENXIO || error == ENODEV ||
         error == EOPNOTSUPP || error == EWOULDBLOCK;
}

bool IsPlainFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The owner's own file, renamed a moment ago: a stale answer from the file
// system is asked again, reading from the start. opened tells whether the
// name could be opened at all (and is to be removed): what is no plain file
// counts as opened, and empty.
int ReadPrivateFile(SpoolCalls& calls, const std::string& privatePath, std::string& content,
                    bool& opened) {
  int result = 0;
  opened = false;
  int serverPauses = 0;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    content.clear();
    int fd = calls.Open(privatePath.c_str(), O_RDWR | kSpoolOpenFlags, 0);
    if (fd < 0 && NotAFileError(errno)) {
      opened = true;
      return 0;
    }
    // The lines are under the private name now: they are read once the
    // server answers again, or the failure is reported.
    if (fd < 0 && ServerOutOfReach(errno) && serverPauses++ < kServerPauses) {
      PauseForServer();
      --attempt;
      continue;
    }
    if (fd < 0) {
      result = OpenErrorNumber(errno);
      if (!TakenOver(errno)) return result;
      PauseBriefly();
      continue;
    }
    opened = true;
    if (!IsPlainFile(fd)) {
      close(fd);
      return 0;
    }
    result = LockWholeFile(calls, fd);
    if (result != kTakenOver) result = ReadAll(calls, fd, content);
    close(fd);
    if (result != kTakenOver) return result;
    result = 100;
  }
  content.clear();
  return result;
}

// Without the rename: under the writers' lock, read everything and remove the
// name, so that an append waiting for the lock finds the name gone and opens
// the next file.
int TakeOverInPlace(SpoolCalls& calls, const std::string& path, std::string& content) {
  int fd = calls.Open(path.c_str(), O_RDWR | kSpoolOpenFlags, 0);
  if (fd < 0) {
    const bool later = TakenOver(errno) || NotAFileError(errno) || ServerOutOfReach(errno);
    return later ? 0 : OpenErrorNumber(errno);
  }
  int result = 0;
  if (IsPlainFile(fd)) {
    result = LockWholeFile(calls, fd);
    if (result != kTakenOver) result = ReadAll(calls, fd, content);
    if (result == 0) unlink(path.c_str());
    if (result == kTakenOver) {  // asked again at the next poll
      content.clear();
      result = 0;
    }
  }
  close(fd);
  return result;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A folder changed more than a second ago cannot change again unseen.
constexpr time_t kSettledSeconds = 1;

bool Settled(const timespec& changed) {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - changed.tv_sec > kSettledSeconds;
}

// The name under which the owner's file stands: the exact one, or another
// spelling the folder held at a listing it has not changed since.
std::string OwnSpoolName(const std::string& given, SpoolFolderListing& l) {
  struct stat st {};
  if (lstat(given.c_str(), &st) == 0) return given;
  struct stat folder {};
  if (stat(FolderOf(given).c_str(), &folder) != 0) return FindFileNoCase(given);
  if (l.settled && l.name == given && l.device == folder.st_dev && l.inode == folder.st_ino &&
      SameTime(l.changed, folder.st_mtim)) {
    return l.found.empty() ? given : l.found;
  }
  std::string found = FindFileNoCase(given);
  l.name = given;
  l.found = found == given ? "" : found;
  l.device = folder.st_dev;
  l.inode = folder.st_ino;
  l.changed = folder.st_mtim;
  l.settled = Settled(folder.st_mtim);
  return found;
}

}  // namespace

void ClearSpoolEntry(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return;
  if (errno == EISDIR || errno == EPERM) rmdir(path.c_str());
}

ssize_t SpoolCalls::Write(int fd, const void* data, size_t size) { return write(fd, data, size); }
ssize_t SpoolCalls::Read(int fd, void* data, size_t size) { return read(fd, data, size); }
int SpoolCalls::Rename(const char* from, const char* to) { return rename(from, to); }

SpoolCalls& SystemSpoolCalls() {
  static SpoolCalls calls;
  return calls;
}

int AppendToSpool(const std::string& given, const std::string& text, SpoolCalls& calls) {
  const std::string path = FindFileNoCase(given);
  int serverPauses = 0;
  for (int attempt = 0;; ++attempt) {
    const bool mayReopen = attempt < kReopenAttempts;
    int fd = calls.Open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | kSpoolOpenFlags, 0666);
    if (fd < 0 && NotAFileError(errno)) return kSpoolNotAFile;
    if (fd < 0 && TakenOver(errno) && mayReopen) continue;
    if (fd < 0 && ServerOutOfReach(errno) && serverPauses++ < kServerPauses) {
      PauseForServer();
      --attempt;
      continue;
    }
    if (fd < 0) return OpenErrorNumber(errno);
    if (!IsPlainFile(fd)) {
      close(fd);
      return kSpoolNotAFile;
    }
    if ((LockWholeFile(calls, fd) == kTakenOver || !StillNamed(fd, path)) && mayReopen) {
      close(fd);
      PauseBeforeReopen(attempt);
      continue;
    }
    // A line that does not fit (disk full) is taken back whole, so that the
    // lines stored before it are all the reader finds.
    struct stat before {};
    const bool sized = fstat(fd, &before) == 0;
    int result = WriteAll(calls, fd, text);
    if (result == kTakenOver && mayReopen) {
      close(fd);
      PauseBeforeReopen(attempt);
      continue;
    }
    if (result == kTakenOver) result = 101;
    if (result != 0 && sized) {
      [[maybe_unused]] int ignored = ftruncate(fd, before.st_size);  // the failure is reported already
    }
    close(fd);
    return result;
  }
}

int TakeOverSpool(const std::string& given, const std::string& privatePath, std::string& content,
                  SpoolCalls& calls, SpoolFolderListing* listing) {
  content.clear();
  const std::string path = listing != nullptr ? OwnSpoolName(given, *listing) : FindFileNoCase(given);
  if (calls.Rename(path.c_str(), privatePath.c_str()) != 0) {
    if (errno == ENOENT || ServerOutOfReach(errno)) return 0;
    ClearSpoolEntry(privatePath);  // something left under the private name
    if (calls.Rename(path.c_str(), privatePath.c_str()) != 0) {
      return errno == ENOENT || ServerOutOfReach(errno) ? 0 : TakeOverInPlace(calls, path, content);
    }
  }
  bool opened = false;
  int result = ReadPrivateFile(calls, privatePath, content, opened);
  if (opened) ClearSpoolEntry(privatePath);
  return result;
}

}  // namespace ziq
