/*
 * Checks how ShowCoded, ShowText and ShowFile turn backslash codes into colours, line ends and
 * wrapped text. Each test builds its own Writer, whose console and caller are read separately, so
 * what was drawn on the screen model can be told from what went straight to the connection.
 */
#include "terminal/colour_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/console_text.h"
#include "tests/terminal/capture.h"

namespace ziq {
namespace {

using test::RowText;

// A terminal with a caller that collects what reaches it alone; the console
// mirrors nothing.
struct Writer {
  // term holds a pointer to caller, so caller is declared first to outlive it, and a Writer must
  // not be copied.
  test::QueuedCaller caller;
  Terminal term;
  Writer() {
    term.connection = &caller;
    StartConsoleDriver(term);
    term.console.Attach(nullptr, Charset::Cp437);
  }
  std::string Row(int row) const { return RowText(term.console, row); }
};

// A width of 0 turns word wrapping off. row1 is what row 1 shows from startColumn on, and the
// cursor fields give the position after the text.
struct WriterCase {
  const char* name;
  int startColumn;
  std::string text;
  int16_t width;
  std::string row1, row2;
  int cursorX, cursorY;
};

// The column plus the length ahead must not pass the width. With 25 letters from column 55, 58 +
// 20 = 78 still fits and 59 + 20 = 79 does not, so four stay on row 1. Codes count by their bytes:
// "ab\lccdef" is 9 long, and 70 + 9 = 79 moves it although its six visible letters would fit. With
// width 0 only the console's edge wraps: columns 75 to 80 take six letters.
TEST(ShowCoded, WritesAndWraps) {
  const WriterCase cases[] = {
      {"codes print nothing", 1, "\\wh:\\cy", 0, ":", "", 2, 1},
      {"line end code", 1, "ab\\crcd", 0, "ab", "cd", 3, 2},
      {"unknown code breaks the line", 1, "dir c:\\dos", 0, "dir c:", "\\dos", 5, 2},
      {"unknown code in place when wrapping", 1, "c:\\dos", 78, "c:\\dos", "", 7, 1},
      {"unknown code at the width breaks", 78, "\\zz", 78, "", "\\zz", 4, 2},
      {"lone backslash at the end", 1, "end\\", 0, "end", "\\", 2, 2},
      {"backslash and one character at the end", 1, "end\\x", 0, "end", "\\x", 3, 2},
      {"a word that does not fit moves with its blank", 70, "aaaa bbbbbbbbbb", 78, "aaaa", " bbbbbbbbbb", 12, 2},
      {"look-ahead stops at 20", 55, std::string(25, 'w'), 78, std::string(4, 'w'), std::string(21, 'w'), 22, 2},
      {"look-ahead counts codes", 70, "ab\\lccdef", 78, "", "abcdef", 7, 2},
      {"no wrap without a width", 75, "abcdefghij", 0, "abcdef", "ghij", 5, 2},
      {"empty text", 5, "", 0, "", "", 5, 1},
  };
  for (const WriterCase& wc : cases) {
    SCOPED_TRACE(wc.name);
    Writer w;
    w.term.console.GotoXY(wc.startColumn, 1);
    ShowCoded(w.term, wc.text, wc.width, true);
    std::string row1 = w.Row(1);
    // The row may be shorter than the start column, and substr throws when it starts past the end,
    // hence the min.
    EXPECT_EQ(row1.substr(std::min(row1.size(), static_cast<size_t>(wc.startColumn - 1))), wc.row1);
    EXPECT_EQ(w.Row(2), wc.row2);
    EXPECT_EQ(w.term.console.WhereX(), wc.cursorX);
    EXPECT_EQ(w.term.console.WhereY(), wc.cursorY);
    EXPECT_TRUE(w.caller.sent.empty());
  }
}

// The high digit of an attribute is background and blink, the low one foreground. reset clears the
// background first: 0x4E becomes 0x0E. Without it "\lc" turns 0xCE into 0x4B, keeping background 4
// but dropping the blink bit, while "\in" keeps that bit: 0x8E becomes 0x9E. Codes match in either
// case.
TEST(ShowCoded, ColourCodes) {
  struct ColourCase {
    const char* text;
    uint8_t before;
    uint8_t after;
    bool reset;
  };
  const ColourCase cases[] = {
      {"\\wh", 0x07, 0x0F, true},   {"\\WH", 0x07, 0x0F, true},   {"\\bk", 0x0F, 0x00, true},
      {"\\bl", 0x07, 0x01, true},   {"\\gr", 0x07, 0x02, true},   {"\\cy", 0x07, 0x03, true},
      {"\\rd", 0x07, 0x04, true},   {"\\mg", 0x07, 0x05, true},   {"\\br", 0x07, 0x06, true},
      {"\\gy", 0x0F, 0x07, true},   {"\\dg", 0x07, 0x08, true},   {"\\lb", 0x07, 0x09, true},
      {"\\lg", 0x07, 0x0A, true},   {"\\lc", 0x07, 0x0B, true},   {"\\lr", 0x07, 0x0C, true},
      {"\\lm", 0x07, 0x0D, true},   {"\\ye", 0x07, 0x0E, true},   {"\\In", 0x0E, 0x1E, true},
      {"\\no", 0x1E, 0x07, true},   {"", 0x4E, 0x0E, true},       {"", 0x4E, 0x4E, false},
      {"\\lc", 0xCE, 0x4B, false},  {"\\in", 0x8E, 0x9E, true},   {"\\xx", 0x2A, 0x0A, true},
  };
  for (const ColourCase& cc : cases) {
    SCOPED_TRACE(cc.text);
    Writer w;
    w.term.console.SetTextAttr(cc.before);
    ShowCoded(w.term, cc.text, 0, cc.reset);
    EXPECT_EQ(w.term.console.TextAttr(), cc.after);
  }
}

TEST(ShowCoded, ColoursReachTheCells) {
  Writer w;
  ShowText(w.term, "\\wh:\\cy-\\in+");
  EXPECT_EQ(w.term.console.CellAt(1, 1).attr, 0x0F);
  EXPECT_EQ(w.term.console.CellAt(2, 1).attr, 0x03);
  // "\in" sets only the background, so the cyan from "\cy" stays: 0x03 becomes 0x13.
  EXPECT_EQ(w.term.console.CellAt(3, 1).attr, 0x13);
  ShowText(w.term, "x");  // the next text resets the background
  EXPECT_EQ(w.term.console.CellAt(4, 1).attr, 0x03);
}

TEST(ShowCoded, RipLinesGoToTheCallerOnly) {
  Writer w;
  w.term.console.SetTextAttr(0x07);
  ShowText(w.term, "!|1P321S000\\lc\\cr");
  // "\cr" reaches the caller as CR LF, while "\lc" adds no bytes.
  EXPECT_EQ(w.caller.sent, "!|1P321S000\r\n");
  EXPECT_EQ(w.Row(1), "");
  EXPECT_EQ(w.term.console.WhereX(), 1);
  EXPECT_EQ(w.term.console.TextAttr(), 0x0B);  // its colour codes change the attribute only
  ShowText(w.term, "!|x\\qq");                 // an unrecognised code still goes to the console
  EXPECT_EQ(w.caller.sent, "!|1P321S000\r\n!|x");
  EXPECT_EQ(w.Row(2), "\\qq");
}

TEST(ShowCoded, TextsLongerThanAShortStringAreCut) {
  Writer w;
  ShowText(w.term, std::string(300, 'z'));
  int written = 0;
  // The sum runs over all rows because 255 characters do not fit on one row of 80.
  for (int row = 1; row <= kScreenRows; ++row) written += static_cast<int>(w.Row(row).size());
  EXPECT_EQ(written, 255);
}

TEST(ShowCoded, HighBytesPassThrough) {
  Writer w;
  // Unlike ShowFile, which clears bit 7, ShowText leaves these bytes as they are.
  ShowText(w.term, "\xc9\xcd\xbb\xff");
  EXPECT_EQ(w.Row(1), "\xc9\xcd\xbb\xff");
}

class ShowFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ziqshowXXXXXX";
    dir = mkdtemp(pattern);
  }
  void TearDown() override {
    // Only this name is removed, and rmdir fails on a folder that is not empty, so a test that
    // writes another file must delete it itself.
    std::remove((dir + "/HELP.TXT").c_str());
    rmdir(dir.c_str());
  }
  void Write(const std::string& bytes) {
    // Binary mode keeps the CR, LF and control bytes exactly as the test gives them.
    std::FILE* f = std::fopen((dir + "/HELP.TXT").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string dir;
};

TEST_F(ShowFileTest, ByteRules) {
  // The literal is split because "\x01e" would be read as one byte, 0x1E. Byte 0x1A does not end
  // the file: "end" after it is still shown, and neither control byte is. 0xC8 without bit 7 is
  // 0x48, 'H'.
  Write("a\tb\xc8\r\nline two \\whwhite\\qqx\x1a\x01" "end\\");
  Writer w;
  ASSERT_TRUE(ShowFile(w.term, dir + "/help.txt"));  // found whatever the case
  EXPECT_EQ(w.Row(1), "");                           // the leading line end
  EXPECT_EQ(w.Row(2), "abH");                        // tab dropped, bit 7 cleared
  EXPECT_EQ(w.Row(3), "line two white");
  // "line two " fills nine columns, so column 10 is the first letter after "\wh".
  EXPECT_EQ(w.term.console.CellAt(10, 3).attr, 0x0F);
  EXPECT_EQ(w.Row(4), "\\qqxend");
  EXPECT_EQ(w.Row(5), "\\");
}

TEST_F(ShowFileTest, MissingFileShowsOnlyTheLineEnd) {
  Writer w;
  w.term.console.Write("x");
  EXPECT_FALSE(ShowFile(w.term, dir + "/NONE.TXT"));
  // The "x" left the cursor in column 2 of row 1, so this shows that the line end is written even
  // when false is returned.
  EXPECT_EQ(w.term.console.WhereY(), 2);
  EXPECT_EQ(w.term.console.WhereX(), 1);
}

}  // namespace
}  // namespace ziq
