// The registry across real door processes: the reminder at the start, a
// caller filling in and saving his registry, another caller viewing it, and
// the ways of aborting and keeping old answers. Each save appends one record.
#include <strings.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/registry_records.h"
#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

constexpr std::string_view kReminder = "You have not filled out your user registry yet!";

// Replaces the door's file of that name in whatever letter case the sample has it.
void WriteDoorFile(const TestBbs& bbs, const std::string& name, const std::string& text) {
  std::vector<std::filesystem::path> variants;
  for (const auto& entry : std::filesystem::directory_iterator(bbs.DoorDir())) {
    if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) {
      variants.push_back(entry.path());
    }
  }
  for (const auto& path : variants) std::filesystem::remove(path);
  std::ofstream out(bbs.DoorDir() + "/" + name, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadDoorFile(const TestBbs& bbs, const std::string& name) {
  std::ifstream in(bbs.DoorDir() + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two questions and an empty database (the header only).
void WriteRegistryFiles(const TestBbs& bbs) {
  WriteDoorFile(bbs, "REGISTRY.CFG", "Real name:\r\nHobbies:\r\n");
  RegistryHeader header = EmptyRegistryHeader();
  WriteDoorFile(bbs, "REGISTRY.DAT", std::string(header.bytes.begin(), header.bytes.end()));
}

// The database as the door left it: the header's count and the records.
struct Database {
  size_t size = 0;
  uint16_t count = 0;
  std::vector<RegistryRecord> records;
};

Database ReadDatabase(const TestBbs& bbs) {
  std::string bytes = ReadDoorFile(bbs, "REGISTRY.DAT");
  Database db;
  db.size = bytes.size();
  if (bytes.size() >= kRegistryRecordSize) {
    db.count = static_cast<uint16_t>(static_cast<uint8_t>(bytes[23]) |
                                     static_cast<uint8_t>(bytes[24]) << 8);
  }
  for (size_t at = kRegistryRecordSize; at + kRegistryRecordSize <= bytes.size();
       at += kRegistryRecordSize) {
    RegistryRecord r;
    std::copy(bytes.begin() + static_cast<long>(at),
              bytes.begin() + static_cast<long>(at + kRegistryRecordSize), r.bytes.begin());
    db.records.push_back(r);
  }
  return db;
}

TEST(RegistryScreen, ReminderSaveAndViewByPrefix) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--user", "2=BOBBY"});
  WriteRegistryFiles(bbs);
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor(kReminder));

  alice.Type("/reg alice\r");
  ASSERT_TRUE(alice.WaitFor("Please answer the following questions."));
  ASSERT_TRUE(alice.WaitFor("Real name:"));
  alice.Type("Alice Smith\r");
  ASSERT_TRUE(alice.WaitFor("Hobbies:"));
  alice.Type("chess and go\r");
  ASSERT_TRUE(alice.WaitFor("Press [ENTER] to save or 'x' to abort:"));
  alice.Type("\r");
  ASSERT_TRUE(alice.WaitFor("Saving your registry"));
  EXPECT_TRUE(alice.WaitFor("ALICE's Registry"));
  EXPECT_TRUE(alice.WaitFor("Real name: Alice Smith"));
  EXPECT_TRUE(alice.WaitFor("Hobbies: chess and go"));

  Database db = ReadDatabase(bbs);
  EXPECT_EQ(db.size, 2 * kRegistryRecordSize);
  EXPECT_EQ(db.count, 1);
  ASSERT_EQ(db.records.size(), 1u);
  EXPECT_EQ(db.records[0].Name(), "ALICE");
  EXPECT_EQ(db.records[0].AnswerCount(), 2);
  EXPECT_EQ(db.records[0].Answer(1), "Alice Smith");
  EXPECT_EQ(db.records[0].Answer(2), "chess and go");

  // Another caller views it by a prefix of a name that is online, and only views.
  DoorProcess bobby(bbs, 2);
  ASSERT_TRUE(bobby.WaitFor(kReminder));
  bobby.Type("/reg al\r");
  EXPECT_TRUE(bobby.WaitFor("ALICE's Registry"));
  EXPECT_TRUE(bobby.WaitFor("Hobbies: chess and go"));
  EXPECT_FALSE(bobby.Screen().Contains("Please answer"));

  // Nobody online by that name: looked up as typed, upper-cased.
  bobby.Type("/reg carol\r");
  EXPECT_TRUE(bobby.WaitFor("CAROL doesn't have a registry"));

  // /REG alone asks for the name; Enter on the empty prompt ends it quietly.
  bobby.Type("/reg\r");
  EXPECT_TRUE(bobby.WaitFor("your own name to edit your registry:"));
  bobby.Type("\r");
  bobby.Type("/reg alice\r");
  EXPECT_TRUE(bobby.WaitForCount("Hobbies: chess and go", 2));
  EXPECT_EQ(ReadDatabase(bbs).count, 1);

  // With a registry saved the reminder no longer shows at the start.
  alice.Type("/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
  DoorProcess again(bbs, 1);
  ASSERT_TRUE(again.WaitFor("here with you."));
  again.Pump(500);
  EXPECT_FALSE(again.Screen().Contains(kReminder));

  for (DoorProcess* p : {&again, &bobby}) {
    p->Type("/exi\r");
    EXPECT_EQ(p->WaitExit(), 0);
  }
}

TEST(RegistryScreen, AbortsKeepOldAnswersAndThreeSaves) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--user", "2=BOBBY"});
  WriteRegistryFiles(bbs);
  const std::string empty = ReadDoorFile(bbs, "REGISTRY.DAT");
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor(kReminder));

  // "x" at the first question: nothing is saved.
  alice.Type("/reg alice\r");
  ASSERT_TRUE(alice.WaitFor("Real name:"));
  alice.Type("x\r");
  alice.Type("/reg nobody\r");
  ASSERT_TRUE(alice.WaitFor("NOBODY doesn't have a registry"));
  EXPECT_EQ(ReadDoorFile(bbs, "REGISTRY.DAT"), empty);

  // First save; "X" in capitals is an answer, not an abort.
  alice.Type("/reg alice\r");
  ASSERT_TRUE(alice.WaitForCount("Please answer the following questions.", 2));
  alice.Type("one\r");
  ASSERT_TRUE(alice.WaitFor("Hobbies:"));
  alice.Type("X\r");
  ASSERT_TRUE(alice.WaitForCount("to save or", 1));
  alice.Type("\r");
  ASSERT_TRUE(alice.WaitForCount("Saving your registry", 1));
  ASSERT_TRUE(alice.WaitFor("Hobbies: X"));

  // Second save: the old answer stands in the editor; backspaced away, Enter
  // keeps it. The second answer is replaced.
  alice.Type("/reg alice\r");
  ASSERT_TRUE(alice.WaitForCount("Please answer the following questions.", 3));
  alice.Type("\b\b\b\r");
  alice.Type("\bdos\r");
  ASSERT_TRUE(alice.WaitForCount("to save or", 2));
  alice.Type("\r");
  ASSERT_TRUE(alice.WaitForCount("Saving your registry", 2));
  ASSERT_TRUE(alice.WaitFor("Hobbies: dos"));

  // An abort at the save question, lower or upper case, saves nothing.
  int refusals = 1;
  for (const char* abort : {"x\r", "X\r"}) {
    const std::string before = ReadDoorFile(bbs, "REGISTRY.DAT");
    alice.Type("/reg alice\r\r\r");
    alice.Type(abort);
    alice.Type("/reg nobody\r");
    ASSERT_TRUE(alice.WaitForCount("doesn't have a registry", ++refusals));
    EXPECT_EQ(ReadDoorFile(bbs, "REGISTRY.DAT"), before);
  }

  // Third save: a new first answer typed over the old one.
  alice.Type("/reg alice\r\b\b\bthree\r\r\r");
  ASSERT_TRUE(alice.WaitForCount("Saving your registry", 3));

  Database db = ReadDatabase(bbs);
  EXPECT_EQ(db.size, 4 * kRegistryRecordSize);
  EXPECT_EQ(db.count, 3);
  ASSERT_EQ(db.records.size(), 3u);
  const char* expected[][2] = {{"one", "X"}, {"one", "dos"}, {"three", "dos"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(db.records[i].Name(), "ALICE");
    EXPECT_EQ(db.records[i].Answer(1), expected[i][0]) << "record " << i + 1;
    EXPECT_EQ(db.records[i].Answer(2), expected[i][1]) << "record " << i + 1;
  }

  // Another caller sees the newest.
  DoorProcess bobby(bbs, 2);
  ASSERT_TRUE(bobby.WaitFor("here with you."));
  bobby.Type("/reg alice\r");
  EXPECT_TRUE(bobby.WaitFor("Real name: three"));
  EXPECT_TRUE(bobby.WaitFor("Hobbies: dos"));

  for (DoorProcess* p : {&alice, &bobby}) {
    p->Type("/exi\r");
    EXPECT_EQ(p->WaitExit(), 0);
  }
}

// A name longer than the record's 20 characters is stored cut and found again
// by the full name, which the lookup cuts the same way.
TEST(RegistryScreen, LongNameStoredAndFoundByItsFirstTwenty) {
  const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVW";  // 23 characters
  TestBbs bbs({"--nodes", "2", "--user", "1=" + longName, "--user", "2=BOBBY"});
  WriteRegistryFiles(bbs);
  DoorProcess caller(bbs, 1);
  ASSERT_TRUE(caller.WaitFor(kReminder));
  caller.Type("/reg " + longName + "\r");
  ASSERT_TRUE(caller.WaitFor("Real name:"));
  caller.Type("Long\r\r\r");
  ASSERT_TRUE(caller.WaitFor("Saving your registry"));

  Database db = ReadDatabase(bbs);
  ASSERT_EQ(db.records.size(), 1u);
  EXPECT_EQ(db.records[0].Name(), longName.substr(0, 20));

  DoorProcess bobby(bbs, 2);
  ASSERT_TRUE(bobby.WaitFor("here with you."));
  bobby.Type("/reg abc\r");
  EXPECT_TRUE(bobby.WaitFor("Real name: Long"));

  caller.Type("/exi\r");
  EXPECT_EQ(caller.WaitExit(), 0);
  DoorProcess again(bbs, 1);
  ASSERT_TRUE(again.WaitFor("here with you."));
  again.Pump(500);
  EXPECT_FALSE(again.Screen().Contains(kReminder));
  for (DoorProcess* p : {&again, &bobby}) {
    p->Type("/exi\r");
    EXPECT_EQ(p->WaitExit(), 0);
  }
}

// A header that counts more records than the file holds ends the door with
// the run-time error of a short read, not a crash.
TEST(RegistryScreen, CountBeyondTheRecordsEndsWithShortReadError) {
  TestBbs bbs({"--nodes", "1", "--user", "1=ALICE"});
  WriteDoorFile(bbs, "REGISTRY.CFG", "Real name:\r\n");
  RegistryHeader header = EmptyRegistryHeader();
  header.SetRecordCount(2);
  RegistryRecord one;
  one.SetName("SOMEBODY");
  std::string bytes(header.bytes.begin(), header.bytes.end());
  bytes.append(one.bytes.begin(), one.bytes.end());
  WriteDoorFile(bbs, "REGISTRY.DAT", bytes);

  DoorProcess alice(bbs, 1);
  EXPECT_EQ(alice.WaitExit(), 100);
  EXPECT_TRUE(alice.Screen().Contains("Runtime error 100 (disk read error) on file " + bbs.DoorDir() +
                                      "/REGISTRY.DAT"))
      << alice.Screen().Dump();
}

}  // namespace
}  // namespace ziq::test
