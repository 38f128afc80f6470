// Reads and writes of one shared file failing as on a network file system:
// the server out of reach (ENOTCONN) for a while, or a stale handle (ESTALE)
// after another machine replaced the file under its name.
#pragma once

#include <cerrno>
#include <functional>

#include "host/shared_file.h"

namespace ziq::test {

class FailingTransfers : public TransferService {
 public:
  enum class Call { Read, Write };
  // The first `times` calls of that kind on the descriptor fail with error;
  // before the first of them, beforeFirst runs (it may replace the file).
  FailingTransfers(int fd, Call call, int error, int times, std::function<void()> beforeFirst = {})
      : fd_(fd), call_(call), error_(error), times_(times), beforeFirst_(std::move(beforeFirst)) {}

  ssize_t Read(int fd, void* buffer, size_t count, off_t offset) override {
    return Fails(fd, Call::Read) ? -1 : TransferService::Read(fd, buffer, count, offset);
  }
  ssize_t Write(int fd, const void* buffer, size_t count, off_t offset) override {
    return Fails(fd, Call::Write) ? -1 : TransferService::Write(fd, buffer, count, offset);
  }
  int Failed() const { return failed_; }

 private:
  bool Fails(int fd, Call call) {
    if (fd != fd_ || call != call_ || failed_ == times_) return false;
    if (failed_ == 0 && beforeFirst_) beforeFirst_();
    ++failed_;
    errno = error_;
    return true;
  }
  int fd_;
  Call call_;
  int error_;
  int times_;
  std::function<void()> beforeFirst_;
  int failed_ = 0;
};

}  // namespace ziq::test
