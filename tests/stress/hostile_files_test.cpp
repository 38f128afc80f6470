// Hostile files in the shared spool folder: a link, a FIFO or a folder under
// a node's spool name is never followed, never waited on and never left to
// swallow lines; a file made under the name in another letter case is the
// node's spool file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/stress/stress_support.h"

namespace ziq::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotDelivered = "node 1 did not get that";

TestBbs TwoCallers() { return TestBbs({"--nodes", "2", "--user", "1=ALICE", "--user", "2=BOB"}); }

std::set<std::string> SpoolEntries(const TestBbs& bbs) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(bbs.SpoolDir())) names.insert(e.path().filename().string());
  return names;
}

struct Planted {
  const char* kind;
  std::function<void(const TestBbs&, const std::string& at)> plant;
};

const std::string kSecret = "\\lcMALLORY\\gy:\\cy SECRET CONTENT\r\n";

const Planted kPlanted[] = {
    {"a link to another file",
     [](const TestBbs& bbs, const std::string& at) {
       std::ofstream(bbs.Dir() + "/secret.txt", std::ios::binary) << kSecret;
       ASSERT_EQ(symlink((bbs.Dir() + "/secret.txt").c_str(), at.c_str()), 0);
     }},
    {"a dangling link",
     [](const TestBbs& bbs, const std::string& at) {
       ASSERT_EQ(symlink((bbs.Dir() + "/created.txt").c_str(), at.c_str()), 0);
     }},
    {"a FIFO", [](const TestBbs&, const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
    {"a folder",
     [](const TestBbs&, const std::string& at) {
       fs::create_directory(at);
       std::ofstream(at + "/inside") << "x";
     }},
};

// ALICE keeps a key in her input line, so her door takes no lines in while
// the thing is planted; BOB's line meets it.
TEST(HostileFiles, WhatIsNoPlainFileAtASpoolNameIsNeitherFollowedNorWaitedOnNorLeftToSwallowLines) {
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.kind);
    TestBbs bbs = TwoCallers();
    DoorProcess alice(bbs, 1);
    ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
    DoorProcess bob(bbs, 2);
    ASSERT_TRUE(bob.WaitFor("here with you."));
    ASSERT_TRUE(alice.WaitFor("BOB just joined this channel!"));
    alice.Type("x");
    alice.Pump(300);
    p.plant(bbs, bbs.SpoolDir() + "node1.tel");

    bob.Type("first line\r");
    ASSERT_TRUE(bob.WaitFor(kNotDelivered)) << bob.Screen().Dump();
    // BOB's door still answers: it was not frozen in an open.
    bob.Type("/who\r");
    ASSERT_TRUE(bob.WaitFor("ALICE", 5000));

    // ALICE's input line empties: her door clears the thing away and goes on.
    alice.Type("\b");
    alice.Pump(1500);
    bob.Type("second line\r");
    ASSERT_TRUE(alice.WaitFor("BOB: second line")) << alice.Screen().Dump();
    ASSERT_TRUE(bob.WaitFor("Message Sent"));
    EXPECT_FALSE(alice.Screen().Contains("SECRET CONTENT"));
    EXPECT_FALSE(alice.Screen().Contains("first line"));
    if (fs::exists(bbs.Dir() + "/secret.txt")) {
      EXPECT_EQ(ReadWhole(bbs.Dir() + "/secret.txt"), kSecret);
    }
    EXPECT_FALSE(fs::exists(bbs.Dir() + "/created.txt"));
    alice.Type("/exi\r");
    EXPECT_EQ(alice.WaitExit(), 0);
    std::set<std::string> left = SpoolEntries(bbs);
    // BOB's door, still running, may be taking ALICE's leave line in.
    left.erase("node2.tel");
    left.erase("node2.tel.own");
    // A folder with files in it is moved out of the way, never emptied.
    if (std::string_view(p.kind) == "a folder") {
      EXPECT_EQ(left, std::set<std::string>{"node1.tel.own"});
    } else {
      EXPECT_EQ(left, std::set<std::string>{});
    }
  }
}

// A door killed mid take-over, or a local user, leaves something under the
// door's take-over name; a new door on the node clears it, and what it
// cannot clear does not stop lines from coming in.
TEST(HostileFiles, LeftoversUnderTheOwnNamesNeitherEndTheDoorNorSwallowLines) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "a folder with a file in it" : "an empty folder");
    TestBbs bbs = TwoCallers();
    fs::create_directory(bbs.SpoolDir() + "node1.tel.own");
    fs::create_directory(bbs.SpoolDir() + "node1.tel");
    if (full) std::ofstream(bbs.SpoolDir() + "node1.tel.own/kept") << "x";
    DoorProcess alice(bbs, 1);
    ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
    DoorProcess bob(bbs, 2);
    ASSERT_TRUE(bob.WaitFor("here with you."));
    ASSERT_TRUE(alice.WaitFor("BOB just joined this channel!"));
    for (int i = 1; i <= 3; ++i) {
      bob.Type("line " + std::to_string(i) + "\r");
      ASSERT_TRUE(alice.WaitFor("BOB: line " + std::to_string(i))) << alice.Screen().Dump();
    }
    EXPECT_FALSE(bob.Screen().Contains(kNotDelivered));
    bob.Type("/exi\r");
    EXPECT_EQ(bob.WaitExit(), 0);
    ASSERT_TRUE(alice.WaitFor("BOB just left teleconference!"));
    alice.Type("/exi\r");
    EXPECT_EQ(alice.WaitExit(), 0);
  }
}

TEST(HostileFiles, ASpoolFileNamedInAnotherLetterCaseIsTheNodesOwn) {
  TestBbs bbs = TwoCallers();
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("here with you."));
  ASSERT_TRUE(alice.WaitFor("BOB just joined this channel!"));
  alice.Type("x");
  alice.Pump(300);
  std::ofstream(bbs.SpoolDir() + "NODE1.TEL", std::ios::binary) << "\\lcCAROL\\gy:\\cy upper case\r\n";
  bob.Type("appended\r");
  ASSERT_TRUE(bob.WaitFor("Message Sent"));
  EXPECT_EQ(SpoolEntries(bbs), std::set<std::string>{"NODE1.TEL"});
  EXPECT_NE(ReadWhole(bbs.SpoolDir() + "NODE1.TEL").find("appended"), std::string::npos);
  alice.Type("\b");
  ASSERT_TRUE(alice.WaitFor("BOB: appended")) << alice.Screen().Dump();
  EXPECT_TRUE(alice.Screen().Contains("CAROL: upper case"));
  alice.Pump(300);
  EXPECT_EQ(SpoolEntries(bbs), std::set<std::string>{});
}

}  // namespace
}  // namespace ziq::test
