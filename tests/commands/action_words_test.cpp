/*
 * Checks how action templates are expanded and how the word picker behaves that /act opens in RIP
 * mode. The expansion tests need only a SocialDoor with unopened host files. The picker tests
 * write their own actwords.cfg into the door folder of a test BBS, change into that folder, queue
 * the caller's keys and then look at the bytes sent and at the local screen.
 */
#include "commands/action_words.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/commands/door_fixture.h"
#include "tests/commands/social_door.h"

namespace ziq {
namespace {

struct ExpandCase {
  const char* text;
  const char* expected;
};

TEST(ExpandActionText, PlaceholdersInEitherCase) {
  test::SocialDoor sd;
  Door& d = sd.d;
  d.ownName = "ALICE";
  const ExpandCase cases[] = {
      {"\\wh%U hugs %N\\cr", "\\whALICE hugs BOB\\cr"},
      {"%u waves at %n", "ALICE waves at BOB"},
      {"%N%N%U", "BOBBOBALICE"},
      {"100%%N", "100%BOB"},        // the first percent sign is copied
      {"50%", "50%"},               // a trailing percent sign stays
      {"%x and %", "%x and %"},     // no other placeholder exists
      {"%", "%"},
      {"", ""},
      {"no placeholders", "no placeholders"},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(ExpandActionText(d, c.text, "BOB"), c.expected) << "template: " << c.text;
  }
}

TEST(ExpandActionText, LongResultIsCutToALine) {
  test::SocialDoor sd;
  Door& d = sd.d;
  // Twenty names of 25 letters would make 500 characters. Ten of them fill 250, so the cut at 255
  // falls five letters into the eleventh.
  d.ownName = std::string(25, 'U');
  std::string text;
  for (int i = 0; i < 20; ++i) text += "%U";
  std::string out = ExpandActionText(d, text, "");
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out, std::string(255, 'U'));
}

// The RIP word picker over ten words, run in the door folder of a test BBS.
class ActionPickerTest : public ::testing::Test {
 protected:
  ActionPickerTest() : t({"--nodes", "2", "--user", "1=ALICE"}, 1) {
    std::ofstream out(t.bbs->DoorDir() + "/actwords.cfg", std::ios::binary | std::ios::trunc);
    // Each entry takes five lines: the word, three blank lines and a template. Ten entries are two
    // more than a page holds.
    for (int i = 1; i <= 10; ++i) {
      std::string word = "WORD" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      out << word << "\r\n\r\n\r\n\r\n%U does " << word << "\r\n";
    }
    out << "$FF\r\nx\r\nx\r\nx\r\nx\r\n";
    char here[4096];
    if (getcwd(here, sizeof here) != nullptr) home = here;
    EXPECT_EQ(chdir(t.bbs->DoorDir().c_str()), 0);
    t.door.ripMode = true;
  }
  // The working directory belongs to the whole process, so it must be put back for later tests.
  // This body runs before t is destroyed, so the process has left the door folder by then.
  ~ActionPickerTest() override { EXPECT_EQ(chdir(home.c_str()), 0); }

  std::string home;
  test::TestDoor t;
};

constexpr std::string_view kClearPicker = "\x01|1K|S0107|B5P1OC86V";

TEST_F(ActionPickerTest, PagesOfEightThenTheRest) {
  t.fake.caller.keys = "n\rq\r";
  t.door.currentLine = "/act";
  ActionCommand(t.door);
  const std::string& sent = t.fake.caller.sent;
  // The first clearing sequence divides the output: page one with WORD01 to WORD08 lies before it,
  // page two after it, where the numbers start again at 1 for WORD09.
  size_t clear = sent.find(kClearPicker);
  ASSERT_NE(clear, std::string::npos) << sent;
  std::string first = sent.substr(0, clear);
  std::string second = sent.substr(clear);
  EXPECT_NE(first.find("<>1. WORD01"), std::string::npos);
  EXPECT_NE(first.find("<>8. WORD08"), std::string::npos);
  EXPECT_EQ(first.find("WORD09"), std::string::npos);
  EXPECT_NE(first.find("<>Next<>n`m"), std::string::npos);
  EXPECT_NE(second.find("<>1. WORD09"), std::string::npos);
  EXPECT_NE(second.find("<>2. WORD10"), std::string::npos);
  EXPECT_EQ(second.find("<>3. "), std::string::npos);
  EXPECT_EQ(second.find("Next"), std::string::npos);
  EXPECT_EQ(second.find("$FF"), std::string::npos);
  EXPECT_NE(second.find("<>Quit<>q`m"), std::string::npos);
  EXPECT_NE(second.find("|1K|1P5H1E000"), std::string::npos);  // the panel closed
  EXPECT_EQ(t.door.currentLine, kNoCommand);
}

TEST_F(ActionPickerTest, ChosenWordSentWithoutAMember) {
  // 3 and Enter pick the word, and n declines to direct it to a user. The empty queue at the end
  // shows that all three keys were used.
  t.fake.caller.keys = "3\rn";
  t.door.currentLine = "/act";
  ActionCommand(t.door);
  EXPECT_NE(t.fake.caller.sent.find("Direct this action to a user?"), std::string::npos);
  EXPECT_NE(t.ScreenText().find("<there is currently no one else here with you>"), std::string::npos)
      << t.ScreenText();
  EXPECT_TRUE(t.fake.caller.keys.empty());
}

TEST_F(ActionPickerTest, MissingFileClosesThePanelFirst) {
  // The relative name works because the fixture has already changed into the door folder.
  ASSERT_EQ(unlink("actwords.cfg"), 0);
  t.door.currentLine = "/act";
  ActionCommand(t.door);
  const std::string& sent = t.fake.caller.sent;
  EXPECT_NE(sent.find("|1K|1P5H1E000"), std::string::npos) << sent;
  EXPECT_NE(t.ScreenText().find("<no action words available>"), std::string::npos);
}

}  // namespace
}  // namespace ziq
