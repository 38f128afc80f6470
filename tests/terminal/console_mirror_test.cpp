// The console's ANSI mirror, fed into a real terminal emulator, must show the
// same characters and colours as the screen model, whatever was written.
#include <gtest/gtest.h>

#include <string>

#include "terminal/glyphs.h"
#include "terminal/mirror.h"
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

// Compares every cell; blanks only by background, since their foreground
// cannot be seen.
::testing::AssertionResult SameScreen(const Console& model, const test::VtermScreen& screen,
                                      Charset charset) {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = model.CellAt(column, row);
      test::ScreenCell shown = screen.Cell(column, row);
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
::testing::AssertionResult NeverWritesTheCorner(std::string_view bytes, bool utf8) {
  test::VtermScreen screen(kScreenRows, kScreenColumns, utf8);
  bool inSequence = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if (inSequence) {
      inSequence = !(b >= 0x40 && b <= 0x7E && bytes[i - 1] != '\x1b');
    } else if (b == 0x1b) {
      inSequence = true;
    } else if (b >= 0x20 && (b & 0xC0) != 0x80 && screen.CursorColumn() == kScreenColumns &&
               screen.CursorRow() == kScreenRows) {
      return ::testing::AssertionFailure() << "character written into the corner at byte " << i;
    }
    screen.Feed(bytes.substr(i, 1));
  }
  return ::testing::AssertionSuccess();
}

class ConsoleMirror : public ::testing::TestWithParam<Charset> {};

TEST_P(ConsoleMirror, EmulatorShowsTheModel) {
  const MirrorCase cases[] = {
      {"colours and backgrounds", ColoursAndBackgrounds},
      {"wraps at column 80", WrapsAtColumn80},
      {"scrolls at the bottom", ScrollsAtTheBottom},
      {"bottom-right cell", BottomRightCell},
      {"backspaces", Backspaces},
      {"control bytes", ControlBytes},
      {"windows", WindowsScrollAndClear},
  };
  for (const MirrorCase& mc : cases) {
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

}  // namespace
}  // namespace ziq
