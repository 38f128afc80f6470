/*
 * Feeds scripted keystrokes to the line editor and checks two results separately, the line
 * returned and the console's contents, because echo, wrapping and backspacing can make them
 * differ. Keys are queued before the call, and EditLine consumes them until a carriage return or
 * the loss of the caller. Rows and columns count from 1. The closing tests cover the upper-case
 * reader and the text helpers.
 */
#include "terminal/line_input.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/console_text.h"
#include "tests/terminal/capture.h"

namespace ziq {
namespace {

using test::RowText;

struct EditCase {
  const char* name;
  // EditLine accepts one character more than this: with 2, "abcd" returns "abc", and the carriage
  // return still ends the line.
  int16_t maxLen;
  std::string initial;
  bool keep, echo;
  std::string keys;
  std::string line;
  std::string shown;  // row 1 afterwards
  int cursorY;
};

TEST(EditLine, Cases) {
  // The initial text is not drawn by EditLine, so "hello", a backspace and "!" return "hell!"
  // while row 1 shows just "!". The literal after \x7f is split because the c would otherwise join
  // the hex escape, and the NUL key needs an explicit length or the string would end at it.
  const EditCase cases[] = {
      {"maxLen 2 takes 3", 2, "", false, true, "abcd\r", "abc", "abc", 2},
      {"maxLen 3 takes 4", 3, "", false, true, "abcdef\r", "abcd", "abcd", 2},
      {"backspace on empty line", 10, "", false, true, "\b\bx\r", "x", "x", 2},
      {"backspace erases", 10, "", false, true, "abc\b\bd\r", "ad", "ad", 2},
      {"delete is backspace", 10, "", false, true, "ab\x7f" "c\r", "ac", "ac", 2},
      {"echo off shows nothing and no line end", 10, "", false, false, "abc\r", "abc", "", 1},
      {"keep starts with the initial text", 10, "hello", true, true, "\b!\r", "hell!", "!", 2},
      {"initial ignored without keep", 10, "hello", false, true, "x\r", "x", "x", 2},
      {"cursor and function keys are dropped whole", 10, "", false, true,
       "a\x1b[A\x1b[Db\x1b[11~\x1bOS\x1b[6~\r", "ab", "ab", 2},
      {"Ctrl-@ is dropped whole", 10, "", false, true, std::string("a\0b\r", 4), "ab", "ab", 2},
      {"control keys are kept", 10, "", false, false, "\t\x01\r", "\t\x01", "", 1},
      {"a line feed is never part of a line", 10, "", false, true, "a\nb\r", "ab", "ab", 2},
  };
  for (const EditCase& ec : cases) {
    SCOPED_TRACE(ec.name);
    test::CaptureTerminal t;
    t.caller.keys = ec.keys;
    EXPECT_EQ(EditLine(t.term, ec.maxLen, ec.initial, ec.keep, ec.echo), ec.line);
    EXPECT_EQ(RowText(t.term.console, 1), ec.shown);
    EXPECT_EQ(t.term.console.WhereY(), ec.cursorY);
  }
}

TEST(EditLine, BackspaceWritesEvenWithEchoOff) {
  test::CaptureTerminal t;
  t.term.console.Write("12345");
  t.caller.keys = "ab\b\r";
  EXPECT_EQ(EditLine(t.term, 10, "", false, false), "a");
  // The cursor stood at column 6 and the unechoed letters did not move it, so erasing b blanks the
  // 5.
  EXPECT_EQ(RowText(t.term.console, 1), "1234");  // the screen's own text was erased
  EXPECT_EQ(t.term.console.WhereX(), 5);
}

TEST(EditLine, BackspaceAtColumnOneOfAWrappedLine) {
  test::CaptureTerminal t;
  // Columns 46 to 80 hold exactly 35 letters, which puts the cursor at column 1 of row 4. The
  // first backspace must climb back and blank column 80, the second blanks 79, leaving 33.
  t.term.console.GotoXY(46, 3);
  t.caller.keys = std::string(35, 'w') + "\b";
  t.caller.keys += "\b\r";
  EXPECT_EQ(EditLine(t.term, 100, "", false, true), std::string(33, 'w'));
  EXPECT_EQ(RowText(t.term.console, 3), std::string(45, ' ') + std::string(33, 'w'));
  EXPECT_EQ(RowText(t.term.console, 4), "");
}

TEST(EditLine, WrappedRowBranchNeedsMoreThanThirty) {
  // 30 characters typed so that the cursor stands at column 1: the ordinary
  // backspace runs, and stays at column 1.
  test::CaptureTerminal t;
  t.term.console.GotoXY(51, 1);
  t.caller.keys = std::string(30, 'x') + "\b";
  t.caller.keys += "\r";
  EXPECT_EQ(EditLine(t.term, 100, "", false, true), std::string(29, 'x'));
  // The returned line lost a letter, yet all 30 stay on screen, since this backspace does not
  // reach the row above.
  EXPECT_EQ(RowText(t.term.console, 1), std::string(50, ' ') + std::string(30, 'x'));
}

// Hands over one byte a read and hangs up once the last byte was taken, so
// that EditLine stops right after its last key.
class OneKeyAtATime : public test::QueuedCaller {
 public:
  size_t ReadAvailable(uint8_t* buffer, size_t size) override {
    return test::QueuedCaller::ReadAvailable(buffer, size < 1 ? size : 1);
  }
  bool Connected() override { return !keys.empty(); }
};

TEST(EditLine, CursorEndsAtColumn80OfTheRowAbove) {
  OneKeyAtATime caller;
  Terminal t;
  t.connection = &caller;
  StartConsoleDriver(t);
  t.console.GotoXY(46, 3);
  caller.keys = std::string(35, 'w') + "\b";
  // The 34 letters still in the line are discarded because the caller is gone. Ending with a
  // carriage return instead would move the cursor being checked.
  EXPECT_EQ(EditLine(t, 100, "", false, true), "");
  EXPECT_EQ(t.console.WhereX(), 80);
  EXPECT_EQ(t.console.WhereY(), 3);
  EXPECT_EQ(RowText(t.console, 3), std::string(45, ' ') + std::string(34, 'w'));
}

TEST(EditLine, LostCallerReturnsEmptyAtOnce) {
  test::CaptureTerminal t;
  t.caller.connected = false;
  EXPECT_EQ(EditLine(t.term, 10, "keep me", true, true), "");
  EXPECT_EQ(t.caller.waits, 0);
}

TEST(EditLine, ShortStringCapacity) {
  test::CaptureTerminal t;
  t.caller.keys = std::string(300, 'q') + "\r";
  // 255 is the ceiling whatever maxLen allows, for typed text here and for kept initial text
  // below.
  EXPECT_EQ(EditLine(t.term, 1000, std::string(300, 'i'), false, false).size(), 255u);
  t.caller.keys = "\r";
  EXPECT_EQ(EditLine(t.term, 1000, std::string(300, 'i'), true, false).size(), 255u);
}

TEST(ReadUpperLine, TrimsAndUpperCasesWithoutEcho) {
  test::CaptureTerminal t;
  t.caller.keys = "  go back  \r";
  EXPECT_EQ(ReadUpperLine(t.term), "GO BACK");
  EXPECT_EQ(RowText(t.term.console, 1), "");
}

TEST(TextHelpers, Table) {
  // Only a to z change: the bytes above 127 stay, and so does "{", which directly follows z in
  // ASCII.
  EXPECT_EQ(UpperCase("abz AZ 09 \xe4\xe9{"), "ABZ AZ 09 \xe4\xe9{");
  EXPECT_EQ(PadRight("ab", 4, '.'), "ab..");
  EXPECT_EQ(PadRight("abcde", 4, '.'), "abcde");
  EXPECT_EQ(PadRight("", 0, '.'), "");
  EXPECT_EQ(MegaNum2(0), "00");
  EXPECT_EQ(MegaNum2(7), "07");
  EXPECT_EQ(MegaNum2(10), "0A");
  // Digits run from 0 to 9 and then A to Z, so A is 10 and S is 28.
  EXPECT_EQ(MegaNum2(28), "0S");
  EXPECT_EQ(MegaNum2(35), "0Z");
}

TEST(TextHelpers, BackspaceEchoWritesBackspaceBlankBackspace) {
  test::CaptureTerminal t;
  t.term.console.Write("abc");
  BackspaceEcho(t.term);
  EXPECT_EQ(RowText(t.term.console, 1), "ab");
  EXPECT_EQ(t.term.console.WhereX(), 3);
}

}  // namespace
}  // namespace ziq
