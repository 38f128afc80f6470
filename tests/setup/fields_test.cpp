/*
 * Runs the setup program's field editor and help boxes from scripted keys, then checks the
 * returned text, the screen cells and the cursor. Each test or table case starts from a new Rig
 * with the main and menu windows open, so window position (1, 1) is screen column 21, row 6.
 * ShowField paints the old value first, and FieldInput then types over it from the same cursor
 * position.
 */
#include <gtest/gtest.h>

#include <string>

#include "setup/setup.h"
#include "tests/setup/setup_rig.h"

namespace ziq::test {
namespace {

std::string S(std::string_view v) { return std::string(v); }

TEST(FieldInput, KeysGiveTextOrCommandLetters) {
  struct Case {
    std::string keys;
    size_t maximum;
    std::string result;
    std::string shown;  // the field afterwards: typing writes over the old value
  };
  const Case cases[] = {
      {"abc\r", 3, "abc", "abc   "},
      {"1234\r", 3, "123", "123   "},         // the fourth key is ignored
      {"ab\b\bxy\r", 3, "xy", "xyd   "},
      {"\b\bz\r", 3, "z", "zld   "},            // backspace on nothing does nothing
      {"\r", 3, "", "old   "},
      {"ab" + S(kF2), 3, "s", "abd   "},       // typed text dropped for the command
      {S(kF3), 3, "a", "old   "},
      {S(kF9), 3, "x", "old   "},
      {S(kF10), 3, "d", "old   "},
      {S(kRight), 3, "n", "old   "},
      {S(kLeft), 3, "p", "old   "},
      {"s\r", 3, "s", "sld   "},               // a letter typed is the same result
      {"a" + S(kUp) + "b\r", 3, "ab", "abd   "},  // other extended keys are ignored
  };
  for (const Case& k : cases) {
    Rig rig;
    rig.OpenMenuState();
    Console& c = rig.term.console;
    c.GotoXY(5, 3);
    std::string result;
    ASSERT_TRUE(rig.Run(k.keys, [&](ziq::Setup& s) {
      ShowField(s, "old", 6);
      result = FieldInput(s, k.maximum);
    })) << testing::PrintToString(k.keys);
    EXPECT_EQ(result, k.result) << testing::PrintToString(k.keys);
    // GotoXY(5, 3) in the menu window is screen column 21 + 5 - 1 = 25, row 6 + 3 - 1 = 8; column
    // 25 is offset 24 in the row's text.
    EXPECT_EQ(RowText(c, 8).substr(24, 6), k.shown) << testing::PrintToString(k.keys);
    // A one-letter result alone does not prove a command key, since typing "s" and RETURN gives
    // "s" too, so the script's last key decides. RETURN moves the cursor from row 3 to row 4; a
    // command key leaves it.
    bool command = k.result.size() == 1 && !k.keys.ends_with("\r");
    EXPECT_EQ(c.WhereY(), command ? 3 : 4) << testing::PrintToString(k.keys);
  }
}

TEST(FieldInput, ShowFieldHighlightsAndPutsTheCursorBack) {
  Rig rig;
  rig.OpenMenuState();
  Console& c = rig.term.console;
  c.GotoXY(3, 2);
  ShowField(rig.setup, "5", 6);
  EXPECT_EQ(c.WhereX(), 3);
  EXPECT_EQ(c.WhereY(), 2);
  EXPECT_EQ(RowText(c, 7).substr(22, 6), "5     ");
  for (int x = 23; x < 29; ++x) EXPECT_EQ(c.CellAt(x, 7).attr, 0x3F) << x;  // white on cyan
  EXPECT_EQ(c.CellAt(29, 7).attr, 0x04);
}

TEST(FieldInput, F1ShowsTheTopicsHelpAndTheFieldComesBack) {
  Rig rig;
  rig.OpenMenuState();
  Console& c = rig.term.console;
  rig.setup.helpTopic = "chatpoll";
  c.GotoXY(4, 2);
  std::string result;
  // A look is taken when the next key is asked for: the first sees the open help box before "q"
  // closes it, the second the restored field before "8" is typed.
  ASSERT_TRUE(rig.Run("9" + S(kF1) + S(kLook) + "q" + S(kLook) + "8\r", [&](ziq::Setup& s) {
    ShowField(s, "old", 6);
    result = FieldInput(s, 3);
  }));
  ASSERT_EQ(rig.looks.size(), 2u);
  const Look& help = rig.looks[0];
  EXPECT_EQ(help.depth, 3);
  EXPECT_NE(help.screen.find("CHATPOLL - This option determines the delay between disk"),
            std::string::npos);
  EXPECT_NE(help.screen.find("recommended polling rates."), std::string::npos);
  const Look& after = rig.looks[1];
  EXPECT_EQ(after.depth, 2);
  EXPECT_EQ(after.screen.find("CHATPOLL -"), std::string::npos);
  EXPECT_EQ(after.cursorColumn, 4);
  EXPECT_EQ(after.cursorRow, 2);
  EXPECT_EQ(result, "98");  // typed before and after the help
}

TEST(FieldInput, AFunctionKeyClosingTheHelpBoxTypesNothing) {
  Rig rig;
  rig.OpenMenuState();
  rig.setup.helpTopic = "mainpoll";
  std::string result;
  // At the field itself the right arrow would end the input with "n". An extended key arrives as
  // two codes, so the help box has to take both or the second would reach the field.
  ASSERT_TRUE(rig.Run("9" + S(kF1) + S(kLook) + S(kRight) + "8\r", [&](ziq::Setup& s) {
    ShowField(s, "old", 6);
    result = FieldInput(s, 3);
  }));
  EXPECT_EQ(result, "98");
}

TEST(FieldInput, EveryHelpTopicHasItsBox) {
  struct Case {
    std::string topic;
    std::string firstLine;
    int bottom;
  };
  const Case cases[] = {
      {"mainpoll", "MAINPOLL - This option determines the delay between disk", 12},
      {"chatpoll", "CHATPOLL - This option determines the delay between disk", 12},
      {"registrytmp", "REGISTRY - You can define up to 15 registry questions.", 10},
      {"registryicon", "REGISTRY ICONS- You can define up to 15 ICONS.", 11},
      {"actionwords", "ACTION WORDS - There are two types of action words, Generic", 15},
      {"helpfile", "HELP FILES - You can create up to 20 external help files", 15},
  };
  for (const Case& k : cases) {
    Rig rig;
    rig.OpenMenuState();
    ASSERT_TRUE(rig.Run(S(kLook) + "x", [&](ziq::Setup& s) { ShowHelp(s, k.topic); }));
    ASSERT_EQ(rig.looks.size(), 1u);
    const std::string& screen = rig.looks[0].screen;
    EXPECT_NE(screen.find(k.firstLine), std::string::npos) << k.topic;
    EXPECT_NE(screen.find("<any key>"), std::string::npos) << k.topic;
    // The box's bottom frame row.
    size_t rowStart = 0;
    // Skips bottom - 1 newlines to reach the start of that row; offsets 7 and 71 are then screen
    // columns 8 and 72, the box's corners.
    for (int row = 1; row < k.bottom; ++row) rowStart = screen.find('\n', rowStart) + 1;
    EXPECT_EQ(static_cast<uint8_t>(screen[rowStart + 7]), 212) << k.topic;
    EXPECT_EQ(static_cast<uint8_t>(screen[rowStart + 71]), 190) << k.topic;
  }
  Rig rig;
  rig.OpenMenuState();
  ScreenCells before = rig.term.console.Cells();
  // The empty script makes any request for a key fail the run, so an unknown topic must return
  // without waiting as well as draw nothing.
  ASSERT_TRUE(rig.Run("", [](ziq::Setup& s) { ShowHelp(s, "nothing"); }));
  EXPECT_TRUE(SameCells(rig.term.console.Cells(), before));
}

}  // namespace
}  // namespace ziq::test
