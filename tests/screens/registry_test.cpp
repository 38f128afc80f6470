/*
 * Checks the functions that find and append user registries in REGISTRY.DAT, read the icon names
 * and show the reminder. The file is a run of equal blocks: block 0 is the header with the record
 * count, and record n starts at n times kRegistryRecordSize, so numbers begin at 1 and 0 can mean
 * not found. A save adds a record, and a lookup answers the newest one of that name. Tests compare
 * return values, the screen or the raw bytes.
 */
#include "screens/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/shared_file.h"
#include "tests/screens/screens_fixture.h"
#include "tests/support/child_process.h"

namespace ziq::test {
namespace {

std::string Bytes(const std::array<uint8_t, kRegistryRecordSize>& b) {
  return std::string(b.begin(), b.end());
}

RegistryRecord Named(const std::string& name, const std::string& answer = "") {
  RegistryRecord r;
  r.SetName(name);
  r.SetAnswerCount(answer.empty() ? 0 : 1);
  if (!answer.empty()) r.SetAnswer(1, answer);
  return r;
}

// REGISTRY.DAT made of a header counting count records and the records given.
void WriteDatabase(const std::vector<RegistryRecord>& records, int count = -1) {
  RegistryHeader header = EmptyRegistryHeader();
  header.SetRecordCount(static_cast<uint16_t>(count < 0 ? records.size() : count));
  std::string bytes = Bytes(header.bytes);
  for (const RegistryRecord& r : records) bytes += Bytes(r.bytes);
  WriteFile("REGISTRY.DAT", bytes);
}

class RegistryTest : public ScreensTest {};

// With ALICE saved as records 1, 3 and 4 the answer is 4, the highest number.
TEST_F(RegistryTest, FindAnswersTheNewestRecordOfTheStoredName) {
  // Longer than the 20 characters a record stores, so the cases show that the name searched for is
  // cut in the same way as the stored one.
  const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVW";  // 23 characters
  struct Case {
    const char* what;
    std::vector<RegistryRecord> records;
    std::string name;
    int expected;
  } cases[] = {
      {"header only", {}, "ALICE", 0},
      {"one record", {Named("BOB"), Named("ALICE")}, "ALICE", 2},
      {"three saves, the last wins",
       {Named("ALICE", "1"), Named("BOB"), Named("ALICE", "2"), Named("ALICE", "3"), Named("BOB")},
       "ALICE", 4},
      {"case-sensitive", {Named("ALICE")}, "Alice", 0},
      {"a prefix is no match", {Named("ALICE")}, "ALI", 0},
      {"stored cut to 20, found by the full name", {Named(longName)}, longName, 1},
      {"found by its first 20 characters", {Named(longName)}, longName.substr(0, 20), 1},
      {"the 21st character is neither stored nor compared",
       {Named("ABCDEFGHIJKLMNOPQRSTU")}, "ABCDEFGHIJKLMNOPQRSTX", 1},
  };
  for (const Case& c : cases) {
    WriteDatabase(c.records);
    EXPECT_EQ(RegistryFind(door, c.name), c.expected) << c.what;
  }
  EXPECT_EQ(ScreenText().find("ERROR"), std::string::npos) << ScreenText();
}

TEST_F(RegistryTest, FindWithoutTheFileShowsTheErrorAndAnswersZero) {
  EXPECT_EQ(RegistryFind(door, "ALICE"), 0);
  EXPECT_NE(ScreenText().find("ERROR: Unable to access REGISTRY.DAT"), std::string::npos);
}

TEST_F(RegistryTest, FileFoundWhateverTheCaseOfItsName) {
  WriteDatabase({Named("ALICE")});
  std::filesystem::rename("REGISTRY.DAT", "registry.dat");
  EXPECT_EQ(RegistryFind(door, "ALICE"), 1);
}

// A count beyond the records is a door's end-to-end case; here the file
// without even its header.
TEST_F(RegistryTest, AFileWithoutItsHeaderEndsWithTheShortReadError) {
  WriteFile("REGISTRY.DAT", "");
  // The read error ends the process, so the call runs in a child process of the test. The pattern
  // is matched against the child's error output and expects an absolute path.
  EXPECT_EXIT(RegistryFind(door, "ALICE"), ::testing::ExitedWithCode(100),
              "Runtime error 100 \\(disk read error\\) on file /.*/REGISTRY\\.DAT");
}

TEST_F(RegistryTest, AppendRaisesTheCountAndWritesAtTheNewNumber) {
  WriteDatabase({Named("BOB")});
  RegistryFile f;
  ASSERT_TRUE(OpenRegistryData(f));
  // The header counted one record, so the new one gets number 2 and lies at twice the record size;
  // with the header that makes the three blocks checked below.
  EXPECT_EQ(AppendRegistryRecord(door, f, Named("ALICE", "hello")), 2);
  f.Close();

  const std::string bytes = ReadFile("REGISTRY.DAT");
  ASSERT_EQ(bytes.size(), 3 * kRegistryRecordSize);
  // The count at bytes 23..24 of record 0, little-endian; the signature kept.
  EXPECT_EQ(static_cast<uint8_t>(bytes[23]), 2);
  EXPECT_EQ(static_cast<uint8_t>(bytes[24]), 0);
  // The first byte is a length, 0x11 for the 17 characters after it.
  EXPECT_EQ(bytes.substr(0, 18), "\x11QX_DATABASE v0.5a");
  // The record: name, icon, answer count, first answer.
  const std::string rec = bytes.substr(2 * kRegistryRecordSize);
  // The literal is split because A is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(rec.substr(0, 6), "\x05" "ALICE");
  // The length 4 is given because a zero byte would end a C string. The name takes bytes 0 to 20,
  // the icon 21 and 22 and the answer count 23 and 24, so the first answer starts at 25.
  EXPECT_EQ(rec.substr(21, 4), std::string("\0\0\x01\0", 4));
  EXPECT_EQ(rec.substr(25, 6), "\x05hello");
  EXPECT_EQ(RegistryFind(door, "ALICE"), 2);
}

TEST_F(RegistryTest, IconNamesTrimmedUpperCasedAndCut) {
  WriteFile("ICONS.CFG", CrLfLines({" smiley", "", "rocketship1", "cat  "}));
  // A blank line keeps its place, so cat, on the fourth line, is at index 3; rocketship1 is cut to
  // nine characters.
  IconNames names = ReadIconNames();
  EXPECT_EQ(names[0], "SMILEY");
  EXPECT_EQ(names[1], "");
  EXPECT_EQ(names[2], "ROCKETSHI");
  EXPECT_EQ(names[3], "CAT");
  for (size_t i = 4; i < kIconCount; ++i) EXPECT_EQ(names[i], "") << i;
}

TEST_F(RegistryTest, IconNamesBeyondFifteenIgnoredAndMissingFileGivesNone) {
  // Read before the file exists: the result is all empty names, and the last check shows that no
  // error is reported.
  EXPECT_EQ(ReadIconNames(), IconNames());
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i) lines.push_back("pic" + std::to_string(i));
  WriteFile("icons.cfg", CrLfLines(lines));
  IconNames names = ReadIconNames();
  EXPECT_EQ(names[0], "PIC1");
  EXPECT_EQ(names[14], "PIC15");
  EXPECT_EQ(ScreenText().find("ERROR"), std::string::npos);
}

TEST_F(RegistryTest, ReminderOnlyWithoutARegistry) {
  WriteDatabase({Named("BOB")});
  ShowRegistryReminder(door);
  EXPECT_NE(ScreenText().find(":***\n---You have not filled out your user registry yet!---"),
            std::string::npos)
      << ScreenText();
  term.console.ClearScreen();
  WriteDatabase({Named("ALICE")});
  ShowRegistryReminder(door);
  EXPECT_EQ(ScreenText().find("You have not filled out"), std::string::npos) << ScreenText();
}

// Several doors save at the same moment: each append runs under the node-table
// lock taken by a separate process on its own open NODES.SL2, so every record
// gets its own number and none is lost.
TEST_F(RegistryTest, SavesFromSeveralProcessesAllLand) {
  constexpr int kProcesses = 4;
  constexpr int kSaves = 12;
  WriteDatabase({});
  WriteFile("NODES.SL2", std::string(4 * 128, '\0'));
  host.share.multiNodeLocking = true;

  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child must drop its copy of the write end, or its own read would never see the end of
      // the pipe.
      close(go[1]);
      char c;
      // Blocks until the last write end is closed. The read then returns 0, which is the start
      // signal; a negative result is a failure.
      if (read(go[0], &c, 1) < 0) _exit(3);
      // A lock of one's own: an open file description per process.
      if (!OpenPlainShared(host.share, host.nodesFile, "NODES.SL2", false)) _exit(4);
      for (int i = 0; i < kSaves; ++i) {
        RegistryFile f;
        if (!OpenRegistryData(f)) _exit(5);
        const std::string name = "P" + std::to_string(p) + "-" + std::to_string(i);
        // The name is stored as the answer too, so a record mixed from two saves shows up as a
        // mismatch when read back.
        AppendRegistryRecord(door, f, Named(name, name));
      }
      // Leaves at once, so the child does not run on into the parent's part of the test or its
      // teardown.
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // everyone starts at once
  for (pid_t pid : children) EXPECT_EQ(test::WaitChild(pid), 0);

  const std::string bytes = ReadFile("REGISTRY.DAT");
  const size_t total = kProcesses * kSaves;
  ASSERT_EQ(bytes.size(), (total + 1) * kRegistryRecordSize);
  RegistryHeader header;
  std::copy(bytes.begin(), bytes.begin() + kRegistryRecordSize, header.bytes.begin());
  // With 4 processes and 12 saves, a lost increment shows here as less than 48, and a slot written
  // twice shows below as a missing name.
  EXPECT_EQ(header.RecordCount(), total);
  std::set<std::string> names;
  for (size_t k = 1; k <= total; ++k) {
    RegistryRecord r;
    auto at = bytes.begin() + static_cast<long>(k * kRegistryRecordSize);
    std::copy(at, at + kRegistryRecordSize, r.bytes.begin());
    EXPECT_EQ(r.Answer(1), r.Name()) << "record " << k;
    names.insert(r.Name());
  }
  EXPECT_EQ(names.size(), total);
}

}  // namespace
}  // namespace ziq::test
