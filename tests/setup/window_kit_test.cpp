/*
 * Checks the window stack that the setup screens are built on, and the message box that uses it.
 * Opening a window draws a frame and makes its inside the current window; closing it must bring
 * back both the cells and the previous window. The tests compare full copies of the screen taken
 * before and after.
 */
#include <gtest/gtest.h>

#include <string>

#include "setup/setup.h"
#include "tests/setup/setup_rig.h"

namespace ziq::test {
namespace {

TEST(WindowKit, FrameIsDrawnInTheCurrentColoursAndTheInsideBecomesTheWindow) {
  Rig rig;
  Console& c = rig.term.console;
  c.Write("under the frame");
  ScreenCells before = c.Cells();
  MenuColours(rig.setup);
  OpenWindow(rig.setup, 20, 5, 60, 15);

  EXPECT_EQ(rig.setup.windows.depth, 1);
  // The frame takes one cell on each side, so 20..60 by 5..15 leaves 21..59 by 6..14 for text.
  Window w = c.CurrentWindow();
  EXPECT_EQ(w.left, 21);
  EXPECT_EQ(w.top, 6);
  EXPECT_EQ(w.right, 59);
  EXPECT_EQ(w.bottom, 14);
  // Code page 437 line pieces: 205 is a double horizontal line, 179 a single vertical one, and the
  // corners join the two.
  EXPECT_EQ(c.CellAt(20, 5).ch, 213);
  EXPECT_EQ(c.CellAt(60, 5).ch, 184);
  EXPECT_EQ(c.CellAt(20, 15).ch, 212);
  EXPECT_EQ(c.CellAt(60, 15).ch, 190);
  for (int x = 21; x <= 59; ++x) {
    EXPECT_EQ(c.CellAt(x, 5).ch, 205) << x;
    EXPECT_EQ(c.CellAt(x, 15).ch, 205) << x;
  }
  for (int y = 6; y <= 14; ++y) {
    EXPECT_EQ(c.CellAt(20, y).ch, 179) << y;
    EXPECT_EQ(c.CellAt(60, y).ch, 179) << y;
  }
  EXPECT_EQ(c.CellAt(20, 5).attr, 0x04);  // red on black
  EXPECT_EQ(c.CellAt(61, 5).ch, ' ');

  CloseWindow(rig.setup);
  EXPECT_EQ(rig.setup.windows.depth, 0);
  EXPECT_TRUE(SameCells(c.Cells(), before));
  EXPECT_EQ(c.CurrentWindow().left, 1);
  EXPECT_EQ(c.CurrentWindow().right, 80);
}

TEST(WindowKit, NestedWindowsComeBackInOrder) {
  Rig rig;
  Console& c = rig.term.console;
  MainColours(rig.setup);
  OpenWindow(rig.setup, 1, 1, 79, 22);
  c.ClearWindow();
  ScreenCells mainOnly = c.Cells();
  MenuColours(rig.setup);
  OpenWindow(rig.setup, 20, 5, 60, 15);
  c.ClearWindow();
  ScreenCells withMenu = c.Cells();
  FieldColours(rig.setup);
  // This window is wider than the menu window and covers parts of its side frames as well as main
  // window cells, so closing it has to restore both.
  OpenWindow(rig.setup, 15, 6, 65, 12);
  EXPECT_EQ(rig.setup.windows.depth, 3);

  CloseWindow(rig.setup);
  EXPECT_TRUE(SameCells(c.Cells(), withMenu));
  EXPECT_EQ(c.CurrentWindow().left, 21);
  CloseWindow(rig.setup);
  EXPECT_TRUE(SameCells(c.Cells(), mainOnly));
  EXPECT_EQ(c.CurrentWindow().left, 2);
  EXPECT_EQ(c.CurrentWindow().bottom, 21);
  EXPECT_EQ(rig.setup.windows.depth, 1);
}

// RETURN closes the box; any other key code makes the next one be dropped,
// so a letter and RETURN do not close it, and an extended key's second code
// is what gets dropped.
TEST(WindowKit, MessageBoxClosesOnlyOnAReturnThatIsNotDropped) {
  struct Case {
    std::string keys;
    bool closes;
  };
  // In "a\r" the letter makes the RETURN be dropped and the box stays open; "a\r\r" has a second
  // RETURN to close it. In "ab\r" the "a" uses up the "b", so the RETURN counts. F1 uses up its
  // own second code in the same way.
  const Case cases[] = {
      {"\r", true},
      {"a\r", false},
      {"a\r\r", true},
      {std::string(kF1) + "\r", true},
      {"ab\r", true},
  };
  for (const Case& k : cases) {
    Rig rig;
    rig.OpenMenuState();
    ScreenCells before = rig.term.console.Cells();
    // The look is reached only if the box asks for one more key. A closed box leaves it unread,
    // which AllKeysUsed allows; an open one has its screen noted and then runs out of keys, so Run
    // returns false.
    bool returned = rig.Run(k.keys + std::string(kLook),
                            [](ziq::Setup& s) { MessageBox(s, "\\rdSomething failed"); });
    EXPECT_EQ(returned, k.closes) << testing::PrintToString(k.keys);
    if (returned) {
      EXPECT_TRUE(rig.AllKeysUsed());
      EXPECT_EQ(rig.setup.windows.depth, 2);
      EXPECT_TRUE(SameCells(rig.term.console.Cells(), before));
    } else {
      ASSERT_EQ(rig.looks.size(), 1u);
      EXPECT_NE(rig.looks[0].screen.find("Something failed"), std::string::npos);
      EXPECT_NE(rig.looks[0].screen.find("< [RETURN] to resume >"), std::string::npos);
      // Running out of keys leaves the box on the stack above the main and menu windows.
      EXPECT_EQ(rig.looks[0].depth, 3);
    }
  }
}

TEST(WindowKit, MessageBoxBeeps) {
  Rig rig;
  rig.OpenMenuState();
  ASSERT_TRUE(rig.Run("\r", [](ziq::Setup& s) { MessageBox(s, "x"); }));
  // The only entry holds the output up to the RETURN, so the beep must sound before the box is
  // answered.
  ASSERT_EQ(rig.keyboard.outputBeforeKey.size(), 1u);
  EXPECT_NE(rig.keyboard.outputBeforeKey[0].find('\a'), std::string::npos);
}

}  // namespace
}  // namespace ziq::test
