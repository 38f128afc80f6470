// Byte-range locks on Linux: open-file-description locks, tried once without
// blocking. They belong to the open file, so closing another descriptor of the
// same file in this process does not drop them.
#include <fcntl.h>

#include <cerrno>

#include "host/shared_file.h"

namespace ziq {
namespace {

// Lock errors as the codes of the lock service: a range held elsewhere (33)
// is waited out by the caller; a bad descriptor (6) and no lock resources (36)
// are fatal; anything else means the file cannot be locked at all (1).
int LockErrorCode(int error) {
  switch (error) {
    case EAGAIN:
    case EACCES:
    case EINTR:
      return 33;
    case EBADF:
      return 6;
    case ENOLCK:
      return 36;
    default:  // EINVAL, EOPNOTSUPP, ENOSYS: no byte-range locks here
      return 1;
  }
}

int SetLock(int fd, short type, uint32_t offset, uint32_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return LockErrorCode(errno);
}

class OfdLockService : public LockService {
 public:
  int Lock(int fd, uint32_t offset, uint32_t length) override {
    return SetLock(fd, F_WRLCK, offset, length);
  }
  int Unlock(int fd, uint32_t offset, uint32_t length) override {
    return SetLock(fd, F_UNLCK, offset, length);
  }
};

}  // namespace

LockService& SystemLockService() {
  static OfdLockService service;
  return service;
}

}  // namespace ziq
