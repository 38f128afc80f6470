// Lock retries that wait for the range: a held range still gives up after 46
// attempts, and a range released by its holder is taken during the wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/shared_file.h"
#include "tests/host/host_fixture.h"

namespace ziq::test {
namespace {

// The system's locks with every wait cut to a few milliseconds; counts calls.
class ShortWaitLocks : public LockService {
 public:
  int Lock(int fd, uint32_t offset, uint32_t length) override {
    ++tries;
    return SystemLockService().Lock(fd, offset, length);
  }
  int Unlock(int fd, uint32_t offset, uint32_t length) override {
    return SystemLockService().Unlock(fd, offset, length);
  }
  int LockWithin(int fd, uint32_t offset, uint32_t length, int) override {
    ++waits;
    return SystemLockService().LockWithin(fd, offset, length, 3);
  }
  int tries = 0;
  int waits = 0;
};

// A second process holding bytes 10..14 of the file until told to let go.
class Holder {
 public:
  explicit Holder(const std::string& path) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) return;
    pid_ = Spawn([&] {
      int fd = open(path.c_str(), O_RDWR);
      if (fd < 0 || SystemLockService().Lock(fd, 10, 5) != 0) return 1;
      char c = 'x';
      if (write(ready_[1], &c, 1) != 1) return 1;
      if (read(release_[0], &c, 1) != 1) return 1;
      return SystemLockService().Unlock(fd, 10, 5);
    });
    char c = 0;
    holding_ = read(ready_[0], &c, 1) == 1;
  }
  ~Holder() {
    Release();
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
  }
  bool Holding() const { return holding_; }
  // Tells the holder to let go; may be called from another process.
  bool Tell() {
    char c = 'x';
    return write(release_[1], &c, 1) == 1;
  }
  void Release() {
    if (pid_ <= 0 || !Tell()) return;
    status_ = WaitChild(pid_);
    pid_ = -1;
  }
  int Status() const { return status_; }

 private:
  int ready_[2]{-1, -1};
  int release_[2]{-1, -1};
  pid_t pid_ = -1;
  bool holding_ = false;
  int status_ = -1;
};

class LockWaitTest : public testing::Test {
 protected:
  void SetUp() override {
    path = dir / "NODES.SL2";
    WriteBytes(path, std::vector<uint8_t>(256, 0));
    share.terminal = &term.terminal;
    share.multiNodeLocking = true;
    ASSERT_TRUE(OpenPlainShared(share, file, path, false));
  }
  void TearDown() override { ClosePlainShared(file); }

  TempDir dir;
  std::string path;
  HostTerminal term;
  ShareState share;
  SharedFile file;
};

TEST_F(LockWaitTest, HeldRangeStillGivesUpAfterFortySixAttempts) {
  Holder holder(path);
  ASSERT_TRUE(holder.Holding());
  ShortWaitLocks locks;
  share.locks = &locks;
  EXPECT_EQ(ShareLock(share, file, 10, 5), 33);
  EXPECT_EQ(locks.tries, 46);
  EXPECT_EQ(locks.waits, 46);
  holder.Release();
  EXPECT_EQ(holder.Status(), 0);
}

TEST_F(LockWaitTest, ZeroLengthDelaysRetryWithoutWaiting) {
  Holder holder(path);
  ASSERT_TRUE(holder.Holding());
  term.terminal.delayMethod = 7;
  ShortWaitLocks locks;
  share.locks = &locks;
  EXPECT_EQ(ShareLock(share, file, 10, 5), 33);
  EXPECT_EQ(locks.tries, 46);
  EXPECT_EQ(locks.waits, 0);
}

TEST_F(LockWaitTest, RangeReleasedDuringTheWaitIsTaken) {
  Holder holder(path);
  ASSERT_TRUE(holder.Holding());
  share.locks = &SystemLockService();
  pid_t releaser = Spawn([&] {
    usleep(200 * 1000);
    return holder.Tell() ? 0 : 1;
  });
  EXPECT_EQ(ShareLock(share, file, 10, 5), 0);
  EXPECT_EQ(WaitChild(releaser), 0);
  // Now held here: another process is refused.
  int fd2 = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd2, 0);
  EXPECT_EQ(WaitChild(Spawn([&] { return SystemLockService().Lock(fd2, 12, 1); })), 33);
  EXPECT_EQ(ShareUnlock(share, file, 10, 5), 0);
  close(fd2);
}

TEST_F(LockWaitTest, BoundedWaitEndsRefusedWhileHeldAndTakesAFreeRange) {
  {
    Holder holder(path);
    ASSERT_TRUE(holder.Holding());
    EXPECT_EQ(SystemLockService().LockWithin(file.fd, 10, 5, 20), 33);
  }
  EXPECT_EQ(SystemLockService().LockWithin(file.fd, 10, 5, 20), 0);
  EXPECT_EQ(SystemLockService().Unlock(file.fd, 10, 5), 0);
}

}  // namespace
}  // namespace ziq::test
