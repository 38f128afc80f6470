/*
 * Checks how a game's parameter line becomes an argument list and how the RIP game picker behaves.
 * The argument tests set the door parameters by hand on a SocialDoor. The picker tests write a
 * small telegame.cfg into the door folder of a test BBS, change into it and run GameCommand with
 * queued keys, then look at the bytes sent and the local screen.
 */
#include "commands/telegames.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/commands/door_fixture.h"
#include "tests/commands/social_door.h"

namespace ziq {
namespace {

struct ArgumentsCase {
  const char* parameters;
  std::vector<std::string> expected;
};

TEST(GameArguments, SplitsAtBlanksOrTakesTheDoorParameters) {
  test::SocialDoor sd;
  Door& d = sd.d;
  d.params = {"/bbs/spool/", "MAIN", "/bbs/node2/"};
  const ArgumentsCase cases[] = {
      {"INTERNAL", {"/bbs/spool/", "MAIN", "/bbs/node2/"}},
      {"INTERNAL ", {"INTERNAL"}},  // not alone on the line: passed on as written
      {"/N2 /P COM1", {"/N2", "/P", "COM1"}},
      {"  A   B  ", {"A", "B"}},
      {"", {}},
      {"INTERNALS", {"INTERNALS"}},
  };
  for (const ArgumentsCase& c : cases) {
    EXPECT_EQ(GameArguments(d, c.parameters), c.expected) << "parameters: '" << c.parameters << "'";
  }
}

TEST(GameArguments, AbsentDoorParametersLeaveNoEmptyArguments) {
  test::SocialDoor sd;
  Door& d = sd.d;
  // Empty values are dropped, not passed as empty strings, so CHESS moves up to become the first
  // argument.
  d.params = {"", "CHESS", ""};
  EXPECT_EQ(GameArguments(d, "INTERNAL"), std::vector<std::string>{"CHESS"});
}

// The RIP game picker, run in the door folder of a test BBS.
class GamePickerTest : public ::testing::Test {
 protected:
  GamePickerTest() : t({"--nodes", "2", "--user", "1=ALICE"}, 1) {
    std::ofstream out(t.bbs->DoorDir() + "/telegame.cfg", std::ios::binary | std::ios::trunc);
    // Each game takes three lines: name, program and parameters. The one-letter name is too short
    // to be offered, so the long name, third in the file, gets number 2 in the picker.
    out << "Chess\r\n/bin/false\r\n\r\n"
        << "A\r\n/bin/false\r\n\r\n"
        << kLongName << "\r\n/bin/false\r\nINTERNAL\r\n";
    char here[4096];
    if (getcwd(here, sizeof here) != nullptr) home = here;
    EXPECT_EQ(chdir(t.bbs->DoorDir().c_str()), 0);
    t.door.ripMode = true;
  }
  ~GamePickerTest() override { EXPECT_EQ(chdir(home.c_str()), 0); }

  static constexpr const char* kLongName = "The Very Long Adventure Of Forty Rooms";
  std::string home;
  test::TestDoor t;
};

TEST_F(GamePickerTest, ShortNamesLeftOutAndAChosenLongNameDoesNotMatch) {
  // An arrow key is no answer; the 2 chooses the long name, whose Enter stays waiting.
  t.fake.caller.keys = "\x1b[B2\r";
  t.door.currentLine = "/gam x";
  GameCommand(t.door);
  const std::string& sent = t.fake.caller.sent;
  EXPECT_NE(sent.find("<>1. Chess"), std::string::npos) << sent;
  // The cell holds the first 30 characters of the name. The choice made from it no longer equals
  // the full name in the file, which is why the hint about /GAM LIST is expected below.
  EXPECT_NE(sent.find("<>2. The Very Long Adventure Of For<>"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("<>3. "), std::string::npos);
  EXPECT_EQ(sent.find("Next"), std::string::npos);
  EXPECT_NE(sent.find("|1K|1P5H1E000"), std::string::npos);
  EXPECT_NE(t.ScreenText().find("<type /GAM LIST to list Tele-Games>"), std::string::npos) << t.ScreenText();
  ASSERT_TRUE(KeyPressed(t.door.term));
  EXPECT_EQ(ReadKey(t.door.term), 13);
  EXPECT_EQ(t.door.currentLine, kNoCommand);
}

TEST_F(GamePickerTest, QuitClosesThePanel) {
  t.fake.caller.keys = "q\r";
  t.door.currentLine = "/gam";
  GameCommand(t.door);
  EXPECT_NE(t.fake.caller.sent.find("|1K|1P5H1E000"), std::string::npos);
  // Quitting chooses no name, so the hint for an unmatched one must not appear.
  EXPECT_EQ(t.ScreenText().find("<type"), std::string::npos);
}

}  // namespace
}  // namespace ziq
