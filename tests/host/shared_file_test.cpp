// The shared-file layer: lock polling, positioned reads and writes with their
// retries, the failure reports and the end-of-program report. What crosses
// processes runs against a second real process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/shared_file.h"
#include "terminal/program_exit.h"
#include "tests/host/host_fixture.h"

namespace ziq::test {
namespace {

// Answers a script of codes, then 0; counts the calls.
class ScriptedLocks : public LockService {
 public:
  // Once the script has run out, each further call gets the value of forever, which is 0 unless
  // given. With {33, 33, 33} the fourth call succeeds; with an empty script and 33 the range stays
  // held for good.
  explicit ScriptedLocks(std::vector<int> script, int forever = 0)
      : script_(std::move(script)), forever_(forever) {}
  // Lock and Unlock draw on the same script and the same count, so an unlock uses up a code too.
  int Lock(int, uint32_t, uint32_t) override { return Next(); }
  int Unlock(int, uint32_t, uint32_t) override { return Next(); }
  int calls = 0;

 private:
  int Next() {
    size_t i = static_cast<size_t>(calls++);
    return i < script_.size() ? script_[i] : forever_;
  }
  std::vector<int> script_;
  int forever_;
};

// Each test starts with an open file of 128 bytes, all 7, and the real lock service. Tests swap in
// a scripted service through share.locks and set multiNodeLocking themselves where the result
// depends on it. The racing clock in term keeps the pauses between retries short.
class SharedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    path = dir / "DATA.SL2";
    WriteBytes(path, std::vector<uint8_t>(128, 7));
    share.terminal = &term.terminal;
    share.locks = &SystemLockService();
    ASSERT_TRUE(OpenPlainShared(share, file, path, false));
  }
  void TearDown() override { ClosePlainShared(file); }

  // Declared first and so destroyed last: the directory is removed after the other members are
  // gone, and TearDown has closed the file by then.
  TempDir dir;
  std::string path;
  HostTerminal term;
  ShareState share;
  SharedFile file;
};

TEST_F(SharedFileTest, LockingOffNeverReachesTheLockService) {
  ScriptedLocks locks({}, 1);  // would be fatal if asked
  share.locks = &locks;
  share.multiNodeLocking = false;
  EXPECT_EQ(ShareLock(share, file, 10, 5), 0);
  EXPECT_EQ(ShareUnlock(share, file, 10, 5), 0);
  EXPECT_EQ(locks.calls, 0);
}

// Code 33 means held and is worth another try. Three refusals and one success make 4 calls. A
// range that stays held gives 33 back to the caller after 46 calls instead of ending the program.
TEST_F(SharedFileTest, HeldRangeIsPolledUntilFreeOrFortySixAttempts) {
  share.multiNodeLocking = true;
  ScriptedLocks freed({33, 33, 33});
  share.locks = &freed;
  EXPECT_EQ(ShareLock(share, file, 10, 5), 0);
  EXPECT_EQ(freed.calls, 4);

  ScriptedLocks held({}, 33);
  share.locks = &held;
  EXPECT_EQ(ShareLock(share, file, 10, 5), 33);
  EXPECT_EQ(held.calls, 46);
}

TEST_F(SharedFileTest, FatalLockCodesEndWithTheirLineAndCode2) {
  struct Case {
    int code;
    const char* line;
  };
  const Case cases[] = {
      {1, "Share not detected\\.  Load SHARE\\.EXE or equivalent\\."},
      {6, "Invalid file handle"},
      {36, "SHARE buffer overflow"},
  };
  share.multiNodeLocking = true;
  for (const Case& c : cases) {
    // The script holds the fatal code once and answers 0 afterwards, so a retry would succeed and
    // the expected exit would not happen.
    ScriptedLocks locks({c.code});
    share.locks = &locks;
    // ShareLock ends the process here, so EXPECT_EXIT runs it in a child. The line is matched as a
    // regular expression, hence the escaped dots.
    EXPECT_EXIT(ShareLock(share, file, 0, 1), testing::ExitedWithCode(2), c.line);
  }
}

// A network file system's stale handle (the file replaced on the server):
// the lock is taken on the file now under the name, never the fatal report.
TEST_F(SharedFileTest, StaleHandleOnLockOpensTheNameAgain) {
  share.multiNodeLocking = true;
  std::string replacement = path + ".new";
  WriteBytes(replacement, std::vector<uint8_t>(128, 9));
  // The rename puts a new file of 9s under the name, while file.fd still refers to the old file of
  // 7s.
  ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);
  ScriptedLocks stale({LockService::kStaleFile, LockService::kStaleFile});
  share.locks = &stale;
  // The reopened file must keep the old descriptor number, so that a copy of the number held
  // elsewhere stays valid.
  const int fd = file.fd;
  EXPECT_EQ(ShareLock(share, file, 10, 5), 0);
  EXPECT_EQ(stale.calls, 3);
  EXPECT_EQ(file.fd, fd);
  // Byte 100 is 9 only in the replacement, so this shows that reads follow the lock to the new
  // file.
  uint8_t byte = 0;
  ReadShared(share, file, &byte, 100, 1);
  EXPECT_EQ(byte, 9);

  // A handle that stays stale counts as a held range: 46 attempts, then 33.
  ScriptedLocks gone({}, LockService::kStaleFile);
  share.locks = &gone;
  EXPECT_EQ(ShareLock(share, file, 10, 5), 33);
  EXPECT_EQ(gone.calls, 46);
}

// Locks belong to the open file: closing another descriptor of the same file
// keeps them, and every other opening of it, in another process or this one,
// is refused the range until it is released.
TEST_F(SharedFileTest, LocksBelongToTheOpenFileAndOutliveAnotherDescriptorClosed) {
  LockService& locks = SystemLockService();
  // The child opens the path itself, because the file.fd it inherits shares the parent's opening
  // and would not conflict. 99 tells a failed open from a lock code.
  auto lockInAnotherProcess = [&] {
    return WaitChild(Spawn([&] {
      int fd = open(path.c_str(), O_RDWR);
      return fd >= 0 ? locks.Lock(fd, 12, 1) : 99;
    }));
  };
  EXPECT_EQ(locks.Lock(file.fd, 10, 5), 0);
  EXPECT_EQ(locks.Lock(file.fd, 10, 5), 0);  // one opening never conflicts with itself
  // Classic per-process POSIX locks would fail here twice: they would grant the overlapping lock
  // to the same process, and closing this descriptor would drop the lock taken through file.fd.
  int other = open(path.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  EXPECT_EQ(locks.Lock(other, 12, 1), 33);
  close(other);
  EXPECT_EQ(lockInAnotherProcess(), 33);
  EXPECT_EQ(locks.Unlock(file.fd, 10, 5), 0);
  EXPECT_EQ(lockInAnotherProcess(), 0);
}

// Uses the real clock, since the wait itself is measured. The byte sent through the pipe arrives
// only after the child has its lock, so ShareLock cannot get in first. The child holds the range
// for two seconds; asking for one leaves room for a slow start.
TEST(SharedFileLocks, RangeHeldByAnotherProcessDelaysThenSucceeds) {
  TempDir dir;
  std::string path = dir / "NODES.SL2";
  WriteBytes(path, std::vector<uint8_t>(256, 0));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = Spawn([&] {
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0 || SystemLockService().Lock(fd, 10, 5) != 0) return 1;
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) return 1;
    usleep(2000 * 1000);
    return SystemLockService().Unlock(fd, 10, 5);
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  HostTerminal term(true);
  ShareState share;
  share.terminal = &term.terminal;
  share.locks = &SystemLockService();
  share.multiNodeLocking = true;
  SharedFile file;
  ASSERT_TRUE(OpenPlainShared(share, file, path, false));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ShareLock(share, file, 10, 5), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1000));  // it did wait for the holder
  EXPECT_EQ(ShareUnlock(share, file, 10, 5), 0);
  EXPECT_EQ(WaitChild(holder), 0);
  ClosePlainShared(file);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(SharedFileTest, RecordAppendedByAnotherProcessIsRead) {
  pid_t writer = Spawn([&] {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    std::vector<uint8_t> record(128, 0x5A);
    return fd >= 0 && write(fd, record.data(), record.size()) == 128 ? 0 : 1;
  });
  // The file was 128 bytes long when it was opened, so offset 128 lies just past its old end.
  // Waiting for the writer makes sure the new record is there before the read.
  ASSERT_EQ(WaitChild(writer), 0);
  std::vector<uint8_t> buffer(128, 0);
  ReadShared(share, file, buffer.data(), 128, 128);
  EXPECT_EQ(buffer, std::vector<uint8_t>(128, 0x5A));
  EXPECT_EQ(share.lastShareError, 0);
}

TEST_F(SharedFileTest, ReadStillShortAfterRefreshEndsWithReport100) {
  const std::string expected =
      "READ Error 100 on file " + path +
      ".*I/O Error Code = 100\n"
      "This error usually indicates that a data file is corrupt\\. If the error occured\n"
      "on a message subboard or file area, use the CONFIG program to repair the area\\.\n"
      "If it occured on the User or Alias file, run User/Balance\\. If you cannot\n"
      "resolve the problem, try restoring the affected files from your last backup\\.\n";
  // StartSharedFiles registers end-of-program handlers, so it is called inside the statement,
  // which runs in a child, and they never reach the test process.
  EXPECT_EXIT(
      {
        StartSharedFiles(share, term.terminal);
        uint8_t buffer[64];
        ReadShared(share, file, buffer, 100, 64);  // 28 bytes are there
      },
      testing::ExitedWithCode(2), expected);
}

TEST_F(SharedFileTest, WritesAndReadsLandAtTheirOffsets) {
  const uint8_t data[3] = {1, 2, 3};
  // Bytes 126 to 128 are written, so the size goes from 128 to 129. Reading from 125 then gives
  // one old 7 followed by 1, 2, 3.
  WriteShared(share, file, data, 126, 3);  // grows the file by one byte
  EXPECT_EQ(SharedFileSize(file), 129u);
  uint8_t back[4] = {};
  ReadShared(share, file, back, 125, 4);
  EXPECT_EQ(back[0], 7);
  EXPECT_EQ(back[1], 1);
  EXPECT_EQ(back[3], 3);
}

// The match may start anywhere in the output, so the closing $ is what proves that nothing follows
// the last line.
TEST_F(SharedFileTest, EndReportIsSilentWithoutAnError) {
  EXPECT_EXIT(
      {
        StartSharedFiles(share, term.terminal);
        ReportLine("last line");
        EndProgram(0);
      },
      testing::ExitedWithCode(0), "last line\n$");
}

TEST_F(SharedFileTest, EndReportForFileHandles) {
  EXPECT_EXIT(
      {
        StartSharedFiles(share, term.terminal);
        share.lastShareError = 4;
        EndProgram(0);
      },
      testing::ExitedWithCode(0),
      "I/O Error Code = 4\n"
      "This error may be due to lack of file handles\\. Increase the FILES= statement\n"
      "in your CONFIG\\.SYS file, reboot your system and try again\\.\n");
}

// A missing file gives 2 and a missing directory 3; the later failure replaces the stored code.
TEST_F(SharedFileTest, OpenFailureKeepsItsCode) {
  SharedFile missing;
  EXPECT_FALSE(OpenSharedFile(share, missing, dir / "NONE.SL2"));
  EXPECT_EQ(share.lastShareError, 2);
  EXPECT_FALSE(missing.open);
  EXPECT_FALSE(OpenPlainShared(share, missing, dir / "no/such/dir/F.SL2", false));
  EXPECT_EQ(share.lastShareError, 3);
}

TEST_F(SharedFileTest, NameIsFoundWhateverItsCaseAndReportedAbsolute) {
  SharedFile lower;
  // The file on disk is DATA.SL2. The name kept must be the one found there, not the spelling
  // asked for.
  ASSERT_TRUE(OpenPlainShared(share, lower, dir / "data.sl2", false));
  EXPECT_EQ(lower.name, path);
  ClosePlainShared(lower);
}

// Header layout: 0..1 not used, 2..3 record size, 4..7 data start.
TEST_F(SharedFileTest, HeaderedRecordsAndBadHeaders) {
  // Record n starts at dataStart + (n - 1) * recordSize, so record 2 is at 14 + 4 = 18, "efgh".
  // The two bytes after the 12-byte header show that the data start is taken from the header and
  // not assumed to be 12.
  std::vector<uint8_t> good = {0xEE, 0xEE, 4, 0, 14, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD,
                               'a',  'b',  'c', 'd', 'e', 'f', 'g', 'h'};
  std::string users = dir / "USER.SL2";
  WriteBytes(users, good);
  SharedFile f;
  ASSERT_TRUE(OpenSharedFile(share, f, users));
  EXPECT_EQ(f.recordSize, 4);
  EXPECT_EQ(f.dataStart, 14u);
  uint8_t record[4];
  ReadSharedRecord(share, f, 2, record);
  EXPECT_EQ(std::string(record, record + 4), "efgh");
  CloseSharedFile(f);

  // A header giving record size 0: every record reads as no bytes at all.
  WriteBytes(users, {0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4});
  SharedFile empty;
  ASSERT_TRUE(OpenSharedFile(share, empty, users));
  EXPECT_EQ(empty.recordSize, 0);
  // With size 0 each record number leads to offset 12 and nothing is copied, which is why a null
  // buffer will do.
  for (uint32_t n : {1u, 2u, 1000u}) ReadSharedRecord(share, empty, n, nullptr);
  EXPECT_EQ(share.lastShareError, 0);
  CloseSharedFile(empty);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t record;
  };
  // Record 0 would work out at 12 - 4 = 8, inside the file, so a short read alone would not catch
  // it. The second data start is 0x10000 in a file of 16 bytes. In the third, 4294967295 + 2 *
  // 65535 passes 32 bits and would wrap to 131069.
  const std::vector<Case> bad = {
      {"record 0", {0, 0, 4, 0, 12, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 0},
      {"data start beyond the file", {0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 1},
      {"record beyond 32 bits", {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 3},
      {"header cut short", {0, 0, 4, 0, 12}, 1},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    WriteBytes(users, c.bytes);
    // Opening is part of the statement because a bad header may end the program there already. If
    // the open merely returned false, the statement would finish without exiting and the case
    // would fail.
    EXPECT_EXIT(
        {
          SharedFile g;
          if (OpenSharedFile(share, g, users)) {
            std::vector<uint8_t> buffer(g.recordSize);
            ReadSharedRecord(share, g, c.record, buffer.data());
          }
        },
        testing::ExitedWithCode(2), "READ Error 100 on file " + users);
  }
}

}  // namespace
}  // namespace ziq::test
