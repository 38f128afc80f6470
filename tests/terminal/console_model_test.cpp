/*
 * Writes bytes to an in-memory console and reads back rows, cells and cursor to pin down how the
 * screen moves, wraps, scrolls, clips and restores. Each console test needs a fresh Console,
 * because cursor, window and attribute carry over between calls. Cursor positions are relative to
 * the current window, while RowText and CellAt take screen coordinates. The closing test checks
 * how ZIQ_CHARSET overrides a program's default charset.
 */
#include "terminal/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/support/console_text.h"

namespace ziq {
namespace {

using test::RowText;

struct ModelCase {
  const char* name;
  std::string bytes;
  std::string row1, row2;
  int x, y;
};

TEST(ConsoleModel, BytesAsAPcScreenDrawsThem) {
  // In "abc\rX\ny", CR goes to column 1, X replaces the a, and LF moves down without changing the
  // column, so y lands in column 2 of row 2 and the cursor ends at 3, 2.
  const ModelCase cases[] = {
      {"plain text", "hello", "hello", "", 6, 1},
      {"CR returns, LF goes down", "abc\rX\ny", "Xbc", " y", 3, 2},
      {"BS moves left", "abc\b\bZ", "aZc", "", 3, 1},
      {"BS stops at column 1", "\b\ba", "a", "", 2, 1},
      {"BEL draws nothing", "a\ab", "ab", "", 3, 1},
      {"other control bytes are glyphs", std::string("\0\x1b\t\x1a", 4), std::string("\0\x1b\t\x1a", 4), "", 5, 1},
      {"high bytes as they are", "\xc9\xcd\xbb", "\xc9\xcd\xbb", "", 4, 1},
      {"column 80 continues on the next row", std::string(81, 'r'), std::string(80, 'r'), "r", 2, 2},
  };
  for (const ModelCase& mc : cases) {
    SCOPED_TRACE(mc.name);
    Console c;
    c.Attach(nullptr, Charset::Cp437);
    c.Write(mc.bytes);
    EXPECT_EQ(RowText(c, 1), mc.row1);
    EXPECT_EQ(RowText(c, 2), mc.row2);
    EXPECT_EQ(c.WhereX(), mc.x);
    EXPECT_EQ(c.WhereY(), mc.y);
  }
}

TEST(ConsoleModel, ScrollsAtTheBottomInTheCurrentAttribute) {
  Console c;
  c.Write("top");
  c.GotoXY(1, 25);
  c.SetTextAttr(0x1E);
  c.Write(std::string(80, 'b'));  // the last cell scrolls at once
  EXPECT_EQ(RowText(c, 1), "");
  // The wrap after column 80 of row 25 scrolls the screen, so the b's move up to row 24 and "top"
  // is lost.
  EXPECT_EQ(RowText(c, 24), std::string(80, 'b'));
  EXPECT_EQ(c.CellAt(1, 25).attr, 0x1E);
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 25);
}

TEST(ConsoleModel, WindowPositionsClipsWrapsAndScrolls) {
  Console c;
  c.Write("outside");
  c.SetTextAttr(0x70);
  c.SetWindow(Window{11, 3, 20, 5});
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 1);
  c.Write("0123456789abc");  // wraps at the window's right edge
  EXPECT_EQ(RowText(c, 3), std::string(10, ' ') + "0123456789");
  EXPECT_EQ(RowText(c, 4), std::string(10, ' ') + "abc");
  EXPECT_EQ(c.WhereX(), 4);
  EXPECT_EQ(c.WhereY(), 2);
  c.GotoXY(11, 1);  // outside the window: ignored
  EXPECT_EQ(c.WhereX(), 4);
  c.GotoXY(10, 3);
  // The ! goes to screen column 20, row 5, and its wrap scrolls it to row 4 while "abc" moves to
  // row 3. The line end scrolls again, which drops "abc", puts ! on row 3 and leaves row 5 for the
  // z.
  c.Write("!\r\nz");  // the corner scrolls the window, and the line end once more
  EXPECT_EQ(RowText(c, 3), std::string(19, ' ') + "!");
  EXPECT_EQ(RowText(c, 4), "");
  EXPECT_EQ(RowText(c, 5), std::string(10, ' ') + "z");
  EXPECT_EQ(RowText(c, 1), "outside");
  c.SetTextAttr(0x4F);
  c.ClearWindow();
  EXPECT_EQ(RowText(c, 4), "");
  EXPECT_EQ(c.CellAt(15, 4).attr, 0x4F);
  // Columns 21 and 10 border the window, so they show that the clear stops exactly at its edges.
  EXPECT_EQ(c.CellAt(21, 4).attr, 0x07);
  EXPECT_EQ(c.CellAt(10, 4).attr, 0x07);
  EXPECT_EQ(RowText(c, 1), "outside");
}

TEST(ConsoleModel, BadWindowsAreRefused) {
  Console c;
  for (Window w : {Window{0, 1, 80, 25}, Window{1, 1, 81, 25}, Window{10, 1, 9, 25}, Window{1, 5, 80, 4}}) {
    c.SetWindow(w);
    Window now = c.CurrentWindow();
    EXPECT_EQ(now.left, 1);
    EXPECT_EQ(now.bottom, 25);
  }
  // Positions off the 80 by 25 screen read as a blank cell.
  EXPECT_EQ(c.CellAt(0, 1).ch, ' ');
  EXPECT_EQ(c.CellAt(81, 26).ch, ' ');
}

TEST(ConsoleModel, StartupAttributeAndRestore) {
  Console c;
  EXPECT_EQ(c.StartupAttribute(), 0x07);
  EXPECT_EQ(c.TextAttr(), 0x07);
  c.Write("before");
  ScreenCells saved = c.Cells();
  c.ClearScreen();
  EXPECT_EQ(RowText(c, 1), "");
  c.RestoreCells(saved);
  EXPECT_EQ(RowText(c, 1), "before");
}

TEST(CharsetSetting, FromTheEnvironment) {
  struct Case {
    const char* value;
    Charset programDefault;
    Charset expected;
  };
  // Names match in either case, and an unknown name such as latin1 leaves the program's default.
  const Case cases[] = {
      {nullptr, Charset::Cp437, Charset::Cp437}, {nullptr, Charset::Utf8, Charset::Utf8},
      {"utf8", Charset::Cp437, Charset::Utf8},   {"UTF8", Charset::Cp437, Charset::Utf8},
      {"cp437", Charset::Utf8, Charset::Cp437},  {"Cp437", Charset::Utf8, Charset::Cp437},
      {"latin1", Charset::Utf8, Charset::Utf8},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("ZIQ_CHARSET");
    } else {
      // The final 1 makes setenv replace the value left by the previous case.
      setenv("ZIQ_CHARSET", c.value, 1);
    }
    EXPECT_EQ(CharsetSetting(c.programDefault), c.expected) << (c.value ? c.value : "unset");
  }
  unsetenv("ZIQ_CHARSET");
}

}  // namespace
}  // namespace ziq
