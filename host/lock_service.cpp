// Byte-range locks on Linux: open-file-description locks, tried once without
// blocking, or waited for with a bound. They belong to the open file, so
// closing another descriptor of the same file in this process does not drop
// them.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include "host/shared_file.h"

namespace ziq {
namespace {

// Lock errors as the codes of the lock service: a range held elsewhere (33)
// is waited out by the caller; a bad descriptor (6) and no lock resources (36)
// are fatal; a network file system's stale handle, lost server or handle
// left bad by a reconnect is no lack of lock support; anything else means
// the file cannot be locked at all (1).
int LockErrorCode(int error) {
  switch (error) {
    case ESTALE:
    case ENOTCONN:
    case EBADFD:
      return LockService::kStaleFile;
    case EAGAIN:
    case EACCES:
    case EINTR:
    case EDEADLK:
      return 33;
    case EBADF:
      return 6;
    case ENOLCK:
      return 36;
    default:  // EINVAL, EOPNOTSUPP, ENOSYS: no byte-range locks here
      return 1;
  }
}

struct flock Range(short type, uint32_t offset, uint32_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;
  return lock;
}

int SetLock(int fd, short type, uint32_t offset, uint32_t length) {
  struct flock lock = Range(type, offset, length);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return LockErrorCode(errno);
}

int64_t MonotonicMillis() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void IgnoreAlarm(int) {}

// The alarm only has to interrupt the blocking lock call: the handler does
// nothing and is installed without SA_RESTART so that fcntl returns EINTR.
void InstallAlarmHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = IgnoreAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(SIGALRM, &action, nullptr) == 0;
  }();
  (void)installed;
}

// The timer repeats every few milliseconds after its first expiry: an alarm
// that comes between the deadline check and the blocking call is followed by
// another one, so the wait cannot outlast its bound by more than that.
constexpr int kAlarmRepeatMillis = 5;

void ArmAlarm(int millis) {
  struct itimerval timer {};
  timer.it_value.tv_sec = millis / 1000;
  timer.it_value.tv_usec = (millis % 1000) * 1000;
  timer.it_interval.tv_usec = kAlarmRepeatMillis * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

void DisarmAlarm() {
  struct itimerval off {};
  setitimer(ITIMER_REAL, &off, nullptr);
}

int WaitForLock(int fd, uint32_t offset, uint32_t length, int waitMillis) {
  InstallAlarmHandler();
  const int64_t deadline = MonotonicMillis() + waitMillis;
  struct flock lock = Range(F_WRLCK, offset, length);
  ArmAlarm(waitMillis);
  int code = 33;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLKW, &lock) == 0) {
      code = 0;
      break;
    }
    if (errno != EINTR) {
      code = LockErrorCode(errno);
      break;
    }
    if (MonotonicMillis() >= deadline) break;
  }
  DisarmAlarm();
  return code;
}

class OfdLockService : public LockService {
 public:
  int Lock(int fd, uint32_t offset, uint32_t length) override {
    return SetLock(fd, F_WRLCK, offset, length);
  }
  int Unlock(int fd, uint32_t offset, uint32_t length) override {
    return SetLock(fd, F_UNLCK, offset, length);
  }
  int LockWithin(int fd, uint32_t offset, uint32_t length, int waitMillis) override {
    return WaitForLock(fd, offset, length, waitMillis);
  }
};

}  // namespace

LockService& SystemLockService() {
  static OfdLockService service;
  return service;
}

}  // namespace ziq
