/*
 * Shows text in which a backslash and two letters, in either case, set a colour or end the line.
 * The public text functions differ only in wrapping, in whether the background is reset to black
 * and in whether a leading "!|" makes the text a RIPscrip line; all of them end in ShowCodedAs,
 * which leaves the codes to ApplyCode. ShowFile reads a file byte by byte and passes each code it
 * meets to ShowText. The current colour lives in the console, so it carries over from one call to
 * the next.
 */
#include "terminal/colour_output.h"

#include <cstdio>

#include "terminal/file_names.h"
#include "terminal/program_exit.h"

namespace ziq {
namespace {

constexpr size_t kShortStringCapacity = 255;
constexpr int kLookAheadLimit = 20;
constexpr int kReadError = 100;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

struct ForegroundCode {
  const char* key;
  uint8_t colour;
};

constexpr ForegroundCode kForegrounds[] = {
    {"\\BK", 0},  {"\\BL", 1},  {"\\GR", 2},  {"\\CY", 3},  {"\\RD", 4},  {"\\MG", 5},  {"\\BR", 6},
    {"\\GY", 7},  {"\\DG", 8},  {"\\LB", 9},  {"\\LG", 10}, {"\\LC", 11}, {"\\LR", 12}, {"\\LM", 13},
    {"\\YE", 14}, {"\\WH", 15},
};

// Applies a code of the table; false when the code is not one of them.
bool ApplyCode(Terminal& t, const std::string& key, bool rip) {
  Console& c = t.console;
  for (const ForegroundCode& f : kForegrounds) {
    if (key == f.key) {
      // Keeps the background and clears the top bit: 0x1E with code \LR becomes 0x1C.
      c.SetTextAttr(static_cast<uint8_t>((c.TextAttr() & 0x70) | f.colour));
      return true;
    }
  }
  if (key == "\\CR") {
    if (rip) {
      ServiceOutput(t, "\r\n");
    } else {
      c.LineEnd();
    }
    return true;
  }
  if (key == "\\IN") {
    // Changes only the background, to 1: 0x3B becomes 0x1B.
    c.SetTextAttr(static_cast<uint8_t>((c.TextAttr() & 0x8F) | 0x10));
    return true;
  }
  if (key == "\\NO") {
    c.SetTextAttr(c.StartupAttribute());
    return true;
  }
  return false;
}

// After a "!" at a line start: whether a "|" follows, which makes the line a
// RIPscrip line.
bool StartsRipLine(std::FILE* file) {
  const int next = std::fgetc(file);
  if (next == EOF) return false;
  std::ungetc(next, file);
  return (next & 0x7F) == '|';
}

bool IsRipLine(std::string_view text) { return text.size() >= 2 && text[0] == '!' && text[1] == '|'; }

void ShowCodedAs(Terminal& t, std::string_view text, int16_t width, bool resetBackground, bool rip) {
  Console& c = t.console;
  if (text.size() > kShortStringCapacity) text = text.substr(0, kShortStringCapacity);
  if (resetBackground) c.SetTextAttr(static_cast<uint8_t>(c.TextAttr() & 0x8F));
  const bool wrapping = width > 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      const int column = wrapping ? c.WhereX() : 0;
      // k is the length from here to the next space, at most 20. With width 40, "hello" at column
      // 36 gives 41 and moves to a new line, while at column 35 it stays. Colour codes inside the
      // word count as three characters although they take no column.
      int k = 1;
      while (i + k < text.size() && text[i + k] != ' ' && k < kLookAheadLimit) ++k;
      if (wrapping && column + k > width) c.LineEnd();
      if (rip) {
        ServiceOutput(t, text.substr(i, 1));
      } else {
        c.WriteChar(static_cast<uint8_t>(text[i]));
      }
      ++i;
      continue;
    }
    // The original spelling is kept beside the upper-case key, because an unknown code is shown as
    // it was written. At the end of the text the code may be shorter than three characters; it
    // then matches nothing.
    std::string code(text.substr(i, 3));
    std::string key;
    for (char ch : code) key += Upper(ch);
    i += 3;
    if (ApplyCode(t, key, rip)) continue;
    const int column = wrapping ? c.WhereX() : 0;
    if (!(wrapping && column < width)) c.LineEnd();
    c.Write(code);
  }
}

}  // namespace

void ShowCoded(Terminal& t, std::string_view text, int16_t width, bool resetBackground) {
  ShowCodedAs(t, text, width, resetBackground, IsRipLine(text));
}

void ShowText(Terminal& t, std::string_view text) { ShowCoded(t, text, 0, true); }
void ShowTextWrap(Terminal& t, std::string_view text, int16_t width) { ShowCoded(t, text, width, true); }
void ShowTextKeep(Terminal& t, std::string_view text) { ShowCoded(t, text, 0, false); }
// Passes false for rip, so a text that begins with "!|" is still drawn as ordinary characters.
void ShowCallerText(Terminal& t, std::string_view text, int16_t width) {
  ShowCodedAs(t, text, width, true, false);
}

// Accepts the same codes as ApplyCode; a code added there has to be added here as well.
bool StartsWithColourCode(std::string_view text) {
  if (text.size() < 3 || text[0] != '\\') return false;
  std::string key;
  for (char ch : text.substr(0, 3)) key += Upper(ch);
  for (const ForegroundCode& f : kForegrounds) {
    if (key == f.key) return true;
  }
  return key == "\\CR" || key == "\\IN" || key == "\\NO";
}

bool ShowFile(Terminal& t, const std::string& name) {
  Console& c = t.console;
  c.LineEnd();
  std::FILE* file = std::fopen(FindFileNoCase(name).c_str(), "rb");
  if (file == nullptr) return false;
  bool lineStart = true;
  for (int b = std::fgetc(file); b != EOF; b = std::fgetc(file)) {
    const int ch = b & 0x7F;
    if (lineStart && ch == '!' && StartsRipLine(file)) c.StartRipLine();
    // Control characters after a CR keep the line start, so the LF of a CR LF pair does not hide a
    // "!" behind it. A colour code does end it.
    lineStart = ch == 13 || (lineStart && ch < 32);
    if (ch == 13) {
      c.LineEnd();
    } else if (ch == '\\') {
      std::string code = "\\";
      for (int k = 0; k < 2; ++k) {
        int next = std::fgetc(file);
        // A file that ends inside a code passes on the shortened code, which ShowText displays as
        // text.
        if (next == EOF) break;
        code += static_cast<char>(next);
      }
      ShowText(t, code);
    } else if (ch >= 32) {
      c.WriteChar(static_cast<uint8_t>(ch));
    }
  }
  // Asked before fclose, after which the stream may no longer be used; EOF alone does not tell a
  // read error from the end.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) RunTimeError(kReadError, name);
  return true;
}

}  // namespace ziq
