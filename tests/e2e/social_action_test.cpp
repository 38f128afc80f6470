// Action words between three callers on one channel: what the sender, the
// named member and the third member each see.
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

void WriteDoorFile(const TestBbs& bbs, const std::string& name, const std::string& text) {
  std::ofstream out(bbs.DoorDir() + "/" + name, std::ios::binary | std::ios::trunc);
  out << text;
}

// Records of five lines: word, to the member, to the others, to the caller,
// to the channel.
std::string ActionWords() {
  std::string lines[] = {
      "WAVE", "", "", "", "\\wh%U waves to everybody",
      "$FF", "deleted to user", "deleted to all", "deleted local", "deleted generic",
      "hug", "\\lm%U gives you a hug", "\\lm%U hugs %N tight", "\\lmYou hugged %n", "\\lm%u hugs the air",
      "POKE", "%U pokes you", "", "", "",
  };
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

TEST(SocialAction, GenericDirectedSelfListAndUnknown) {
  TestBbs bbs({"--nodes", "3", "--user", "1=ALICE", "--user", "2=BOB", "--user", "3=CAROL"});
  WriteDoorFile(bbs, "actwords.cfg", ActionWords());
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("Nobody is here with you."));
  DoorProcess carol(bbs, 3);
  ASSERT_TRUE(carol.WaitFor("here with you."));
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("are here with you."));
  ASSERT_TRUE(bob.WaitFor("ALICE just joined this channel!"));
  ASSERT_TRUE(carol.WaitFor("ALICE just joined this channel!"));

  // Generic: the whole channel, and the sender is told.
  alice.Type("/act wave\r");
  EXPECT_TRUE(alice.WaitFor("Action Message Sent"));
  EXPECT_TRUE(bob.WaitFor("ALICE waves to everybody"));
  EXPECT_TRUE(carol.WaitFor("ALICE waves to everybody"));

  // Directed, the word typed in another case and the member's name begun.
  alice.Type("/act HUG bo\r");
  EXPECT_TRUE(bob.WaitFor("ALICE gives you a hug"));
  EXPECT_TRUE(carol.WaitFor("ALICE hugs BOB tight"));
  EXPECT_TRUE(alice.WaitFor("You hugged BOB"));
  EXPECT_FALSE(bob.Screen().Contains("hugs BOB tight"));
  EXPECT_FALSE(carol.Screen().Contains("gives you a hug"));

  // Naming oneself: the line to the member arrives at the sender's own poll.
  alice.Type("/act hug alice\r");
  EXPECT_TRUE(alice.WaitFor("ALICE gives you a hug"));
  EXPECT_TRUE(alice.WaitFor("You hugged ALICE"));
  EXPECT_TRUE(bob.WaitFor("ALICE hugs ALICE tight"));
  EXPECT_TRUE(carol.WaitFor("ALICE hugs ALICE tight"));

  // A member directed word without a member and without a generic line: nothing.
  alice.Type("/act poke\r");
  alice.Type("/act list\r");
  ASSERT_TRUE(alice.WaitFor("============"));
  EXPECT_TRUE(alice.WaitFor("POKE"));
  std::string screen = alice.Screen().Text();
  size_t heading = screen.rfind("Action Words");
  ASSERT_NE(heading, std::string::npos);
  std::string list = screen.substr(heading);
  EXPECT_NE(list.find("WAVE\n"), std::string::npos) << list;
  EXPECT_NE(list.find("hug\n"), std::string::npos) << list;
  EXPECT_EQ(list.find("$FF"), std::string::npos) << list;
  EXPECT_EQ(list.find("<type"), std::string::npos) << list;
  EXPECT_EQ(screen.find("pokes you"), std::string::npos) << screen;

  alice.Type("/act dance\r");
  EXPECT_TRUE(alice.WaitFor("<type /ACT LIST to list action words>"));
  bob.Pump(300);
  EXPECT_FALSE(bob.Screen().Contains("pokes you"));
  EXPECT_FALSE(bob.Screen().Contains("hugs the air"));

  for (DoorProcess* p : {&alice, &bob, &carol}) {
    p->Type("/exi\r");
    EXPECT_EQ(p->WaitExit(), 0);
  }
}

TEST(SocialAction, MissingFileIsReported) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE"});
  std::remove((bbs.DoorDir() + "/actwords.cfg").c_str());
  std::remove((bbs.DoorDir() + "/ACTWORDS.CFG").c_str());
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("here with you."));
  alice.Type("/act wave\r");
  EXPECT_TRUE(alice.WaitFor("<no action words available>"));
  alice.Type("/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
}

}  // namespace
}  // namespace ziq::test
