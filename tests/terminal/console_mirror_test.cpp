// The console's ANSI mirror, fed into a real terminal emulator, must show the
// same characters and colours as the screen model, whatever was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "terminal/glyphs.h"
#include "terminal/mirror.h"
#include "tests/support/rip_lines.h"
#include "tests/support/vterm_screen.h"
#include "tests/terminal/capture.h"

namespace ziq {
namespace {

std::string GlyphSent(uint8_t ch, Charset charset) {
  if (ch == 0) return " ";
  if (charset == Charset::Cp437 && (ch < 32 || ch == 127)) ch = kControlStandIn;
  std::string out;
  AppendUtf8(out, Cp437Unicode(ch));
  return out;
}

// Compares every cell of the model's area with where the screen shows it (a
// screen of fewer than 25 rows shows the lower rows); blanks only by
// background, since their foreground cannot be seen.
::testing::AssertionResult SameScreen(const Console& model, const test::VtermScreen& screen,
                                      Charset charset) {
  const int hidden = std::max(0, kScreenRows - screen.Rows());
  for (int row = hidden + 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= std::min(kScreenColumns, screen.Columns()); ++column) {
      const Cell& cell = model.CellAt(column, row);
      test::ScreenCell shown = screen.Cell(column, row - hidden);
      std::string text = shown.text.empty() ? " " : shown.text;
      std::string expected = GlyphSent(cell.ch, charset);
      bool blank = expected == " ";
      bool ok = text == expected && shown.bg == ((cell.attr >> 4) & 7) &&
                (blank || (shown.fg == (cell.attr & 15) && shown.blink == ((cell.attr & 0x80) != 0)));
      if (!ok) {
        return ::testing::AssertionFailure()
               << "cell " << column << "," << row << ": model ch " << int(cell.ch) << " attr " << int(cell.attr)
               << ", screen '" << text << "' fg " << shown.fg << " bg " << shown.bg << "\n"
               << screen.Dump();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Right of column 80 and below row 25 the screen stays blank.
::testing::AssertionResult NothingOutsideTheArea(const test::VtermScreen& screen) {
  for (int row = 1; row <= screen.Rows(); ++row) {
    for (int column = 1; column <= screen.Columns(); ++column) {
      if (row <= kScreenRows && column <= kScreenColumns) continue;
      test::ScreenCell shown = screen.Cell(column, row);
      if ((!shown.text.empty() && shown.text != " ") || shown.bg != 0) {
        return ::testing::AssertionFailure()
               << "cell " << column << "," << row << " outside the area shows '" << shown.text << "'\n"
               << screen.Dump();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

struct MirrorCase {
  const char* name;
  void (*write)(Console&);
};

void ColoursAndBackgrounds(Console& c) {
  const uint8_t attrs[] = {0x07, 0x0F, 0x1E, 0x4A, 0x70, 0x8C, 0x07, 0x09, 0x01, 0xF0, 0x2F};
  for (uint8_t a : attrs) {
    c.SetTextAttr(a);
    c.Write("Colour ");
  }
  c.LineEnd();
  c.SetTextAttr(0x0C);
  c.Write("light red");
}

void WrapsAtColumn80(Console& c) {
  c.SetTextAttr(0x1F);
  for (int i = 0; i < 3 * kScreenColumns + 7; ++i) c.WriteChar(static_cast<uint8_t>('a' + i % 26));
  c.GotoXY(75, 10);
  c.Write("edge-crossing text");
}

void ScrollsAtTheBottom(Console& c) {
  for (int i = 0; i < 40; ++i) {
    c.SetTextAttr(static_cast<uint8_t>(i % 2 == 0 ? 0x0E : 0x31));
    c.Write("line " + std::to_string(i));
    c.LineEnd();
  }
  c.Write("last");
}

void BottomRightCell(Console& c) {
  c.GotoXY(70, 25);
  c.SetTextAttr(0x2E);
  c.Write("0123456789");  // the tenth lands in the corner and scrolls
  c.Write("next");
  ScreenCells cells = c.Cells();
  cells[24][79] = Cell{'Q', 0x4F};
  cells[24][78] = Cell{'P', 0x1A};
  cells[0][0] = Cell{'T', 0x0B};
  c.RestoreCells(cells);
}

void Backspaces(Console& c) {
  c.Write("abcdef\b\b\bX");
  c.LineEnd();
  c.Write("\b\bstart");
  c.GotoXY(1, 5);
  c.Write("12345\r67");
}

void ControlBytes(Console& c) {
  for (int b = 0; b < 256; ++b) {
    if (b == 7 || b == 8 || b == 10 || b == 13) continue;
    c.WriteChar(static_cast<uint8_t>(b));
  }
  c.LineEnd();
  c.Write("\x1b[31mnot red\x1b[2J\x9b" "31m");
}

void WindowsScrollAndClear(Console& c) {
  c.Write("outside the window");
  c.SetWindow(Window{10, 5, 40, 9});
  c.SetTextAttr(0x1E);
  c.ClearWindow();
  for (int i = 0; i < 8; ++i) {
    c.Write("window line " + std::to_string(i) + " is long enough to wrap inside");
    c.LineEnd();
  }
  c.SetWindow(Window{50, 20, 80, 25});
  c.SetTextAttr(0x3F);
  c.ClearWindow();
  for (int i = 0; i < 200; ++i) c.WriteChar(static_cast<uint8_t>('A' + i % 26));
}

// Feeds the bytes one at a time and fails when a character would be written
// while the caller's cursor stands in the bottom-right cell: a terminal that
// wraps at once would scroll there, the model would not.
::testing::AssertionResult NeverWritesTheCorner(std::string_view bytes, bool utf8,
                                                int rows = kScreenRows) {
  test::VtermScreen screen(rows, kScreenColumns, utf8);
  const int cornerRow = std::min(rows, kScreenRows);
  bool inSequence = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if (inSequence) {
      inSequence = !(b >= 0x40 && b <= 0x7E && bytes[i - 1] != '\x1b');
    } else if (b == 0x1b) {
      inSequence = true;
    } else if (b >= 0x20 && (b & 0xC0) != 0x80 && screen.CursorColumn() == kScreenColumns &&
               screen.CursorRow() == cornerRow) {
      return ::testing::AssertionFailure() << "character written into the corner at byte " << i;
    }
    screen.Feed(bytes.substr(i, 1));
  }
  return ::testing::AssertionSuccess();
}

class ConsoleMirror : public ::testing::TestWithParam<Charset> {};

const MirrorCase kMirrorCases[] = {
    {"colours and backgrounds", ColoursAndBackgrounds},
    {"wraps at column 80", WrapsAtColumn80},
    {"scrolls at the bottom", ScrollsAtTheBottom},
    {"bottom-right cell", BottomRightCell},
    {"backspaces", Backspaces},
    {"control bytes", ControlBytes},
    {"windows", WindowsScrollAndClear},
};

TEST_P(ConsoleMirror, EmulatorShowsTheModel) {
  for (const MirrorCase& mc : kMirrorCases) {
    SCOPED_TRACE(mc.name);
    test::CaptureTerminal t(GetParam());
    test::VtermScreen screen(kScreenRows, kScreenColumns, GetParam() == Charset::Utf8);
    mc.write(t.term.console);
    std::string sent = t.Sent();
    screen.Feed(sent);
    EXPECT_TRUE(SameScreen(t.term.console, screen, GetParam()));
    EXPECT_TRUE(NeverWritesTheCorner(sent, GetParam() == Charset::Utf8));
    Window w = t.term.console.CurrentWindow();
    EXPECT_EQ(screen.CursorColumn(), w.left + t.term.console.WhereX() - 1);
    EXPECT_EQ(screen.CursorRow(), w.top + t.term.console.WhereY() - 1);
  }
}

TEST_P(ConsoleMirror, ANewCallerIsShownTheWholeModel) {
  test::CaptureTerminal t(GetParam());
  ScrollsAtTheBottom(t.term.console);
  test::QueuedCaller second;
  t.term.console.Attach(&second, GetParam());
  t.term.console.Flush();
  test::VtermScreen screen(kScreenRows, kScreenColumns, GetParam() == Charset::Utf8);
  screen.Feed("leftovers of an earlier program\r\n\x1b[44mblue");
  screen.Feed(second.sent);
  EXPECT_TRUE(SameScreen(t.term.console, screen, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Charsets, ConsoleMirror, ::testing::Values(Charset::Cp437, Charset::Utf8));

TEST(ConsoleMirror, ControlGlyphsInUtf8) {
  test::CaptureTerminal t(Charset::Utf8);
  t.term.console.Write("\x1b\x01\xc9\xcd\xbb");
  test::VtermScreen screen;
  screen.Feed(t.Sent());
  EXPECT_EQ(screen.Row(1), "←☺╔═╗");
}

TEST(ConsoleMirror, CallerTextNeverSendsAnEscape) {
  for (Charset charset : {Charset::Cp437, Charset::Utf8}) {
    test::CaptureTerminal t(charset);
    std::string sentBefore = t.Sent();
    t.term.console.SetTextAttr(0x07);
    t.term.console.Write("\x1b]0;title\x07\x1b[2J\x1b" "c");
    std::string sent = t.Sent().substr(sentBefore.size());
    // Our own sequences are CSI with digits and ';' only; none of the caller's bytes.
    for (size_t i = sent.find('\x1b'); i != std::string::npos; i = sent.find('\x1b', i + 1)) {
      ASSERT_EQ(sent[i + 1], '[') << "at " << i;
      size_t k = i + 2;
      while (k < sent.size() && (isdigit(static_cast<unsigned char>(sent[k])) || sent[k] == ';')) ++k;
      ASSERT_LT(k, sent.size());
      EXPECT_NE(std::string("Hm@KJ").find(sent[k]), std::string::npos) << "final " << sent[k];
    }
    EXPECT_NE(sent.find('\a'), std::string::npos);  // the BEL still rings
  }
}

// "!|" at the start of a row is a RIPscrip command line to a RIPscrip
// terminal: text on the screen (a name, a line from another caller) is drawn
// there as text, however it comes to stand at a row's start.
TEST(ConsoleMirror, TextAtARowsStartNeverStartsARipCommandLine) {
  struct Case {
    const char* name;
    void (*write)(Console&);
    int row;  // where the text stands
    bool newCaller = false;  // the screen is drawn for a caller attached after it
  };
  const Case cases[] = {
      {"after a line end", [](Console& c) { c.Write("x\r\n!|*WIPE joined"); }, 2},
      {"wrapped at the right edge",
       [](Console& c) { c.Write(std::string(80, '-') + "!|*WIPE joined"); }, 2},
      {"sent in two parts", [](Console& c) {
         c.Write("!");
         c.Flush();
         c.Write("|*WIPE joined");
       }, 1},
      {"coloured", [](Console& c) {
         c.SetTextAttr(0x0F);
         c.Write("!");
         c.SetTextAttr(0x0B);
         c.Write("|*WIPE joined");
       }, 1},
      {"scrolled in at the bottom", [](Console& c) {
         for (int i = 0; i < 30; ++i) c.Write("line\r\n");
         c.Write("!|*WIPE joined");
       }, 25},
      {"drawn for a new caller", [](Console& c) { c.Write("!|*WIPE joined"); }, 1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::CaptureTerminal t(Charset::Utf8, {80, 25});
    k.write(t.term.console);
    if (k.newCaller) {
      t.Sent();
      t.caller.sent.clear();
      t.term.console.Attach(&t.caller, Charset::Utf8);
    }
    const std::string sent = t.Sent();
    test::VtermScreen screen;
    screen.Feed(sent);
    EXPECT_EQ(screen.Row(k.row).substr(0, 14), "!|*WIPE joined") << screen.Dump();
    EXPECT_TRUE(test::RipCommandLines(sent).empty()) << test::RipCommandLines(sent)[0];
  }
  // RIPscrip lines of the door's own still reach the caller as such.
  test::CaptureTerminal t(Charset::Utf8, {80, 25});
  t.term.console.StartRipLine();
  t.term.console.Write("!|1K|*");
  t.term.console.LineEnd();
  t.term.console.SendToCaller("!|1P00\r\n");
  EXPECT_EQ(test::RipCommandLines(t.Sent()), (std::vector<std::string>{"!|1K|*", "!|1P00"}));
}

TEST(ConsoleMirror, OnlyChangedAttributesAreSent) {
  test::CaptureTerminal t(Charset::Utf8);
  t.Sent();
  t.caller.sent.clear();
  Console& c = t.term.console;
  c.SetTextAttr(0x07);
  c.Write("a");  // the cursor is known to be at the top left already
  c.SetTextAttr(0x03);
  c.Write("b");
  c.SetTextAttr(0x13);
  c.Write("c");
  c.SetTextAttr(0x1B);
  c.Write("d");
  c.SetTextAttr(0x13);
  c.Write("e");
    // PC cyan is ANSI 36, PC blue ANSI 34.
  EXPECT_EQ(t.Sent(), "a\x1b[36mb\x1b[44mc\x1b[1md\x1b[0;36;44me");
}

TEST(ConsoleMirror, PcColoursShowAsTheirAnsiColours) {
  test::CaptureTerminal t(Charset::Utf8);
  t.term.console.SetTextAttr(0x41);  // blue on red
  t.term.console.Write("x");
  test::VtermScreen screen;
  screen.Feed(t.Sent());
  EXPECT_NE(t.caller.sent.find("34;41m"), std::string::npos);
  EXPECT_EQ(screen.Cell(1, 1).fg, 1);
  EXPECT_EQ(screen.Cell(1, 1).bg, 4);
}

// Callers' windows of any size: the door's 80x25 area stands at the top left
// (its lower rows on a screen of fewer rows) and scrolls within itself.
struct SizeCase {
  const char* name;
  ScreenSize reported;  // what the connection says
  int rows, columns;    // the emulator's window
};

const SizeCase kSizeCases[] = {
    {"80x24", {80, 24}, 24, 80},
    {"80x25", {80, 25}, 25, 80},
    {"80x30", {80, 30}, 30, 80},
    {"132x50", {132, 50}, 50, 132},
    {"size unknown on 80x30", {}, 30, 80},
    {"10000x10000 reported on 132x50", {10000, 10000}, 50, 132},
};

// What the caller was sent since the last call.
std::string NewOutput(test::CaptureTerminal& t) {
  std::string sent = t.Sent();
  t.caller.sent.clear();
  return sent;
}

void ExpectCursorShown(const Console& c, const test::VtermScreen& screen) {
  const Window w = c.CurrentWindow();
  EXPECT_EQ(screen.CursorColumn(), w.left + c.WhereX() - 1);
  EXPECT_EQ(screen.CursorRow(), w.top + c.WhereY() - 1 - std::max(0, kScreenRows - screen.Rows()));
}

TEST(ConsoleMirrorSizes, TheAreaStandsAtTheTopLeftOfAnyScreen) {
  for (const SizeCase& size : kSizeCases) {
    for (const MirrorCase& mc : kMirrorCases) {
      SCOPED_TRACE(std::string(size.name) + ": " + mc.name);
      test::CaptureTerminal t(Charset::Utf8, size.reported);
      test::VtermScreen screen(size.rows, size.columns);
      screen.Feed("\x1b[" + std::to_string(size.rows) + ";1Hthe shell's last line");
      mc.write(t.term.console);
      const std::string sent = t.Sent();
      screen.Feed(sent);
      EXPECT_TRUE(SameScreen(t.term.console, screen, Charset::Utf8));
      EXPECT_TRUE(NothingOutsideTheArea(screen));
      if (size.columns == kScreenColumns) {
        EXPECT_TRUE(NeverWritesTheCorner(sent, true, size.rows));
      }
      ExpectCursorShown(t.term.console, screen);
    }
  }
}

// What a VT100 takes of the bytes: a scroll region reaching below its last
// row is refused, and the region it had stays.
std::string AsAVt100Takes(std::string_view bytes, int rows) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes.substr(i, 2) == "\x1b[") {
      size_t end = bytes.find_first_not_of("0123456789;", i + 2);
      if (end != std::string_view::npos && bytes[end] == 'r') {
        std::string_view params = bytes.substr(i + 2, end - i - 2);
        size_t semi = params.find(';');
        if (semi != std::string_view::npos && std::stoi(std::string(params.substr(semi + 1))) > rows) {
          i = end;
          continue;
        }
      }
    }
    out += bytes[i];
  }
  return out;
}

// A screen of fewer than 25 rows has the door's area scroll over all of
// its rows, whatever region an earlier program left on it.
TEST(ConsoleMirrorSizes, AScreenOfFewerRowsIsNeverGivenMoreRowsThanItHas) {
  for (int rows : {24, 20, 10}) {
    SCOPED_TRACE(rows);
    test::CaptureTerminal t(Charset::Utf8, {80, rows});
    test::VtermScreen screen(rows, kScreenColumns);
    screen.Feed("\x1b[3;6r");  // left by the program before the door
    Console& c = t.term.console;
    for (int i = 1; i <= 40; ++i) {
      c.Write("line " + std::to_string(i));
      c.LineEnd();
    }
    screen.Feed(AsAVt100Takes(t.Sent(), rows));
    EXPECT_TRUE(SameScreen(c, screen, Charset::Utf8));
    EXPECT_EQ(screen.Row(rows - 1), "line 40");
  }
}

TEST(ConsoleMirrorSizes, FollowsEachResize) {
  const ScreenSize sizes[] = {{80, 24}, {132, 50}, {80, 30}, {1, 1}, {40, 10}, {80, 25}, {100, 40}};
  test::CaptureTerminal t(Charset::Utf8, {80, 30});
  test::VtermScreen screen(30, 80);
  Console& c = t.term.console;
  int line = 0;
  for (const ScreenSize& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    for (int i = 0; i < 30; ++i) {
      c.Write("line " + std::to_string(++line));
      c.LineEnd();
    }
    screen.Feed(NewOutput(t));
    // The window changes; the terminal keeps what it likes of the old screen
    // and may forget its scroll region.
    screen.Resize(size.rows, size.columns);
    screen.Feed("\x1b[r\x1b[2;3Hleft by the resize\x1b[" + std::to_string(size.rows) + ";1Hmore");
    t.caller.screen = size;
    c.Write("after the resize");
    screen.Feed(NewOutput(t));
    for (int i = 0; i < 30; ++i) {
      c.LineEnd();
      c.Write("line " + std::to_string(++line));
    }
    screen.Feed(NewOutput(t));
    if (size.columns < 2) continue;  // nothing of the area fits
    EXPECT_TRUE(SameScreen(c, screen, Charset::Utf8));
    EXPECT_TRUE(NothingOutsideTheArea(screen));
    ExpectCursorShown(c, screen);
  }
}

TEST(ConsoleMirrorSizes, ReleaseGivesTheWholeScreenBackUntilTheNextOutput) {
  test::CaptureTerminal t(Charset::Utf8, {80, 30});
  test::VtermScreen screen(30, 80);
  Console& c = t.term.console;
  c.Write("door");
  c.Release();
  screen.Feed(t.caller.sent);
  // A line feed at the bottom scrolls the whole screen again.
  screen.Feed("\x1b[30;1H\nshell");
  ASSERT_FALSE(screen.History().empty());
  EXPECT_EQ(screen.History().back(), "door");
  // The door's next output keeps to its area again.
  const size_t before = t.caller.sent.size();
  ScrollsAtTheBottom(c);
  screen.Feed(t.Sent().substr(before));
  EXPECT_TRUE(SameScreen(c, screen, Charset::Utf8));
  EXPECT_EQ(screen.Row(30), "shell");  // left alone
}

}  // namespace
}  // namespace ziq
