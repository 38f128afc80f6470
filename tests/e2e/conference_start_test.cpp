// The door's start and end on its own: configuration problems and the time limit.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

void WriteDoorFile(const TestBbs& bbs, const std::string& name, const std::string& text) {
  std::ofstream(bbs.DoorDir() + "/" + name, std::ios::binary | std::ios::trunc) << text;
}

TEST(ConferenceStart, AMissingPollFileIsReportedAndTheDoorWorks) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--user", "2=BOB"});
  ASSERT_EQ(unlink((bbs.DoorDir() + "/qx_ziq.cfg").c_str()), 0);
  DoorProcess alice(bbs, 1);
  EXPECT_TRUE(alice.WaitFor("<ERROR: Unable to open TELE.CFG file>"));
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("ALICE, is here with you."));
  bob.Type("hello\r");
  EXPECT_TRUE(alice.WaitFor("BOB: hello"));
}

TEST(ConferenceStart, APollFileThatHoldsNoNumberEndsWithARunTimeError) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE"});
  WriteDoorFile(bbs, "qx_ziq.cfg", "often\r\n2\r\n");
  DoorProcess alice(bbs, 1);
  EXPECT_EQ(alice.WaitExit(), 106);
  EXPECT_TRUE(alice.Screen().Contains("qx_ziq.cfg"));
}

TEST(ConferenceStart, NoMinutesLeftEndsAtTheFirstPoll) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--user", "2=BOB", "--minutes", "1=0"});
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("Nobody is here with you."));
  DoorProcess alice(bbs, 1);
  EXPECT_TRUE(alice.WaitFor("Time Limit Reached!"));
  EXPECT_EQ(alice.WaitExit(), 0);
  EXPECT_TRUE(bob.WaitFor("ALICE just left teleconference!"));
}

// A user file that never opened is a file not open (103), not a damaged one:
// no advice to repair it.
TEST(ConferenceStart, MissingHostFilesAreReported) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE"});
  ASSERT_EQ(unlink((bbs.DataDir() + "/USER.SL2").c_str()), 0);
  DoorProcess alice(bbs, 1);
  EXPECT_EQ(alice.WaitExit(), 2);
  EXPECT_TRUE(alice.Screen().Contains("ERROR - Unable to open system files"));
  EXPECT_TRUE(alice.Screen().Contains("READ Error 103 on file " + bbs.DataDir() + "/USER.SL2"))
      << alice.Screen().Dump();
  EXPECT_TRUE(alice.Screen().Contains("I/O Error Code = 103"));
  EXPECT_FALSE(alice.Screen().Contains("corrupt"));
  EXPECT_FALSE(alice.Screen().Contains("User/Balance"));
}

// A host folder longer than DOS allowed is taken whole: node12 cut to 60
// characters would be node1, whose caller is already in.
TEST(ConferenceStart, ALongHostFolderIsTakenWholeOnTheCommandLineAndFromSlbbs) {
  struct Case {
    const char* what;
    bool fromSlbbs;
  };
  for (const Case c : {Case{"command line", false}, Case{"SLBBS", true}}) {
    SCOPED_TRACE(c.what);
    TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--user", "2=BOB"});
    // Node 2's folder under a name of 61 characters that ends in node12, and
    // node 1's beside it under the first 60 of them.
    const std::string folder = bbs.Dir() + "/" + std::string(61 - bbs.Dir().size() - 8, 'x');
    const std::string node12 = folder + "/node12";
    ASSERT_EQ(node12.size(), 61u);
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory_symlink(bbs.NodeDir(1), folder + "/node1");
    std::filesystem::create_directory_symlink(bbs.NodeDir(2), node12);
    DoorProcess alice(bbs, 1);
    ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
    std::vector<std::string> argv = {std::string(ZIQ_BUILD_DIR) + "/qx_ziq", bbs.SpoolDir(), "MAIN"};
    std::vector<std::string> env = {"ZIQ_CHARSET=utf8"};
    if (c.fromSlbbs) {
      env.push_back("SLBBS=" + node12);
    } else {
      argv.push_back(node12);
    }
    DoorProcess bob(argv, bbs.DoorDir(), env);
    EXPECT_TRUE(bob.WaitFor("ALICE, is here with you."));
    EXPECT_TRUE(alice.WaitFor("BOB just joined this channel!"));
    bob.Type("/exi\r");
    EXPECT_EQ(bob.WaitExit(), 0);
    alice.Type("/exi\r");
    EXPECT_EQ(alice.WaitExit(), 0);
  }
}

// The door reads the caller's user record and uses none of it: a user file
// whose records are 0 bytes long lets the caller in.
TEST(ConferenceStart, AUserFileOfEmptyRecordsLetsTheCallerIn) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE"});
  {
    std::fstream users(bbs.DataDir() + "/USER.SL2", std::ios::binary | std::ios::in | std::ios::out);
    users.seekp(2);
    users.write("\0\0", 2);  // record size 0
  }
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  alice.Type("/who\r");
  EXPECT_TRUE(alice.WaitFor("In Chat Mode"));
  alice.Type("/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
  EXPECT_FALSE(alice.Screen().Contains("Error")) << alice.Screen().Dump();
}

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Hosts copy a door's stderr into their logs: a start-up failure reaches the
// caller and the log, one line there.
TEST(ConferenceStart, StartUpFailuresAlsoReachTheLogOnStderr) {
  struct Case {
    const char* what;
    std::string missing;  // below the test BBS's folder
    std::string line;
  };
  const Case cases[] = {
      {"poll settings", "door/qx_ziq.cfg", "<ERROR: Unable to open TELE.CFG file>"},
      {"user file", "data/USER.SL2", "ERROR - Unable to open system files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBbs bbs({"--nodes", "2", "--user", "1=ALICE"});
    ASSERT_EQ(unlink((bbs.Dir() + "/" + c.missing).c_str()), 0);
    const std::string log = bbs.Dir() + "/door.log";
    DoorProcess alice(bbs, 1, "", {}, log);
    ASSERT_TRUE(alice.WaitFor(c.line));
    alice.Type("/exi\r");
    EXPECT_NE(alice.WaitExit(), -1);
    const std::vector<std::string> lines = FileLines(log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1)
        << "stderr:\n" << ::testing::PrintToString(lines);
  }
}

}  // namespace
}  // namespace ziq::test
