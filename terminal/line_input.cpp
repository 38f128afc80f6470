/*
 * Edits one line by taking keys from the terminal until Enter or the loss of the caller, and gives
 * prompts a few text helpers. EditLine keeps line and count in step, while the screen cursor is
 * moved separately through the console. A pass that finds no key idles for a slice, so keys
 * already queued are taken without a pause between them.
 */
#include "terminal/line_input.h"

namespace ziq {
namespace {

constexpr size_t kShortStringCapacity = 255;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kLineFeed = 10;
// A line longer than this has wrapped onto the next row when the cursor
// stands at column 1.
constexpr int kWrappedCount = 30;

std::string TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// Waits between passes by blocking for a slice on the caller's input, so that
// a waiting prompt costs no processor time.
std::string EditLine(Terminal& t, int16_t maxLen, std::string_view initial, bool keep, bool echo) {
  Console& c = t.console;
  std::string line = keep ? std::string(initial.substr(0, kShortStringCapacity)) : std::string();
  int count = static_cast<int>(line.size());
  for (;;) {
    const bool keyWaiting = KeyPressed(t);
    if (keyWaiting) {
      const uint8_t key = ReadKey(t);
      const int x = c.WhereX();
      const int y = c.WhereY();
      if (key == kEnter) {
        if (echo) c.LineEnd();
        return line;
      }
      // A backspace cannot climb to the row above, so the cursor is set to the last column there,
      // and set again after the blank is written.
      if (key == kBackspace && x == 1 && count > kWrappedCount) {
        line.pop_back();
        --count;
        c.GotoXY(kScreenColumns, y - 1);
        c.WriteChar(' ');
        c.GotoXY(kScreenColumns, y - 1);
      } else if (key == kBackspace && count > 0) {
        line.pop_back();
        --count;
        BackspaceEcho(t);
      } else if (key == 0) {
        SkipScanCode(t);
      } else if (key != kBackspace && !NeverTyped(key) && count <= maxLen &&
                 line.size() < kShortStringCapacity) {
        if (echo) c.WriteChar(key);
        line += static_cast<char>(key);
        ++count;
      }
    }
    // Text typed so far is discarded when the caller is gone; only Enter returns it.
    if (!CallerConnected(t)) return "";
    if (!keyWaiting) IdleSlice(t);
  }
}

std::string ReadUpperLine(Terminal& t) { return UpperCase(TrimBlanks(EditLine(t, 200, "", false, false))); }

void SkipScanCode(Terminal& t) {
  // The check keeps ReadKey from blocking when no scan code follows the 0.
  if (KeyPressed(t)) ReadKey(t);
}

bool NeverTyped(uint8_t key) { return key == 0 || key == kLineFeed; }

void BackspaceEcho(Terminal& t) { t.console.Write("\b \b"); }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

std::string PadRight(std::string_view text, size_t width, char fill) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), fill);
  return out;
}

// Two base-36 digits, with n held to 0..1295: 71 is 1 * 36 + 35 and gives "1Z", as 35 + 55 is the
// code of Z.
std::string MegaNum2(int n) {
  if (n < 0) n = 0;
  if (n > 36 * 36 - 1) n = 36 * 36 - 1;
  auto digit = [](int d) { return static_cast<char>(d < 10 ? '0' + d : d + 55); };
  return std::string{digit(n / 36), digit(n % 36)};
}

}  // namespace ziq
