/*
 * Checks which lines an ignore list hides and how /ign changes that list. The filter tests fill
 * the list directly and pass single lines to IsIgnoredLine. The command tests go through Run,
 * which gives one command line to IgnoreCommand and returns the screen. The list stays in the door
 * between calls, so within a test each step builds on the ones before it.
 */
#include "commands/ignore.h"

#include <gtest/gtest.h>

#include "tests/commands/door_fixture.h"
#include "tests/commands/social_door.h"

namespace ziq {
namespace {

struct IgnoreCase {
  const char* line;
  bool ignored;
};

TEST(IsIgnoredLine, ComparesTheNameFieldExactly) {
  test::SocialDoor sd;
  Door& d = sd.d;
  d.ignoreList = {"BOB", "CAROL"};
  // The name is expected at the fourth character, after a three-character code such as \lc, and is
  // compared over the length of the entry only. With CAROL a line therefore needs 3 + 5 = 8
  // characters: \whCAROL just fits, \whCARO has 7 and does not.
  const IgnoreCase cases[] = {
      {"\\lcBOB\\gy:\\cy hello\\cr", true},
      {"\\lcBOBBY\\gy:\\cy hello\\cr", true},  // BOB hides BOBBY
      {"\\whCAROL\\lg just joined this channel!\\cr", true},
      {"\\whCAROL", true},                      // exactly long enough
      {"\\whCARO", false},                      // too short to hold the entry
      {"\\wh", false},
      {"", false},
      {"\\lcbob\\gy:\\cy hello\\cr", false},   // case matters
      {"\\lcALICE\\gy:\\cy BOB said\\cr", false},
      {"BOB at the start", false},              // not where the name stands
      {"\\lc BOB", false},
      {"\\yeCAROL is requesting to chat with you.\\cr", true},
  };
  for (const IgnoreCase& c : cases) {
    EXPECT_EQ(IsIgnoredLine(d, c.line), c.ignored) << "line: " << c.line;
  }
}

TEST(IsIgnoredLine, EmptyListFiltersNothing) {
  test::SocialDoor sd;
  Door& d = sd.d;
  EXPECT_FALSE(IsIgnoredLine(d, "\\lcBOB\\gy:\\cy hello\\cr"));
}

// The /IGN command over a node table of four users; the caller is ALICE.
class IgnoreCommandTest : public ::testing::Test {
 protected:
  IgnoreCommandTest()
      : t({"--nodes", "4", "--user", "1=ALICE", "--user", "2=BOB", "--user", "3=CAROL", "--user",
           "4=LONGNAMEDUSERWITHMANYLETTERS"},
          1) {}

  std::string Run(const std::string& line) {
    t.door.currentLine = line;
    // Without this the returned text could still hold the output of an earlier command, and a
    // search in it could succeed by mistake.
    t.door.term.console.ClearScreen();
    IgnoreCommand(t.door);
    EXPECT_EQ(t.door.currentLine, kNoCommand) << line;
    return t.ScreenText();
  }
  std::vector<std::string>& List() { return t.door.ignoreList; }

  test::TestDoor t;
};

TEST_F(IgnoreCommandTest, AddRemoveAndList) {
  EXPECT_NE(Run("/ign +bo").find("BOB is now IGNORED"), std::string::npos);
  Run("/IGN +CAROL");
  // The prefix finds the user of node 4, whose name has more than 20 letters; the list keeps the
  // first 20, LONGNAMEDUSERWITHMAN.
  Run("/ign +long");
  EXPECT_EQ(List(), (std::vector<std::string>{"BOB", "CAROL", "LONGNAMEDUSERWITHMAN"}));

  // Removing the middle entry keeps the order of the others.
  EXPECT_NE(Run("/ign -carol").find("CAROL is now UN-IGNORED"), std::string::npos);
  EXPECT_EQ(List(), (std::vector<std::string>{"BOB", "LONGNAMEDUSERWITHMAN"}));

  // Removal compares whole entries: no prefix, no resolution.
  EXPECT_NE(Run("/ign -bo").find("Invalid Name"), std::string::npos);
  EXPECT_NE(Run("/ign -longnameduserwithman").find("is now UN-IGNORED"), std::string::npos);
  EXPECT_EQ(List(), std::vector<std::string>{"BOB"});

  // A plain name beginning with L lists.
  std::string shown = Run("/ign larry");
  EXPECT_NE(shown.find("You are currently IGNORING:\n  BOB\n"), std::string::npos) << shown;
}

TEST_F(IgnoreCommandTest, DuplicatesLimitAndRefusals) {
  Run("/ign +bob");
  // Adding does not look for an existing entry, so BOB stands twice, and the removal below takes
  // out just one of the two.
  Run("/ign +bob");
  EXPECT_EQ(List(), (std::vector<std::string>{"BOB", "BOB"}));
  Run("/ign -bob");
  EXPECT_EQ(List(), std::vector<std::string>{"BOB"});

  // One BOB is left, so nine times CAROL brings the list to exactly ten; repeated names count
  // towards the limit.
  for (int i = 0; i < 9; ++i) Run("/ign +c");
  EXPECT_EQ(List().size(), kIgnoreLimit);
  EXPECT_NE(Run("/ign +bob").find("You can only ignore up to 10 users"), std::string::npos);
  EXPECT_EQ(List().size(), kIgnoreLimit);

  EXPECT_NE(Run("/ign -all").find("IGNOR list cleared"), std::string::npos);
  EXPECT_TRUE(List().empty());
  EXPECT_NE(Run("/ign -bob").find("Invalid Name"), std::string::npos);
  EXPECT_NE(Run("/ign +alice").find("Invalid Name"), std::string::npos);  // never oneself
  EXPECT_NE(Run("/ign +zed").find("Invalid Name"), std::string::npos);
  EXPECT_TRUE(List().empty());
}

TEST_F(IgnoreCommandTest, PromptTogglesTheAnswer) {
  // The answer typed at the prompt needs no sign: a name not in the list is added, one already
  // there is removed. The shorter answer b below resolves to BOB first and so finds the entry.
  t.fake.caller.keys = "bob\r";
  EXPECT_NE(Run("/ign bob").find("IGNORE/UN-IGNORE WHO"), std::string::npos);
  EXPECT_EQ(List(), std::vector<std::string>{"BOB"});
  t.fake.caller.keys = "b\r";
  EXPECT_NE(Run("/ign").find("BOB is now UN-IGNORED"), std::string::npos);
  EXPECT_TRUE(List().empty());

  // A name longer than an entry is never found by the toggle: added again.
  t.fake.caller.keys = "long\r";
  Run("/ign");
  t.fake.caller.keys = "long\r";
  Run("/ign");
  EXPECT_EQ(List(), (std::vector<std::string>{"LONGNAMEDUSERWITHMAN", "LONGNAMEDUSERWITHMAN"}));

  t.fake.caller.keys = "-all\r";
  EXPECT_NE(Run("/ign").find("IGNOR list cleared"), std::string::npos);
  // No user's name begins with x, so the cleared list must stay empty.
  t.fake.caller.keys = "x\r";
  Run("/ign");
  EXPECT_TRUE(List().empty());
}

}  // namespace
}  // namespace ziq
