/*
 * Runs bytes through libvterm and translates the resulting cells into PC terms. Feed passes input
 * on, decoding CP437 first when utf8_ is false. Reads go from Contains through Text and Row down
 * to Cell, which turns 1-based positions into libvterm's 0-based ones and ANSI colours into PC
 * numbers. The screen's content lives in vt_; only the size, the encoding flag and the rows
 * collected by PushLine are kept beside it.
 */
#include "tests/support/vterm_screen.h"

#include <vterm.h>

#include <array>
#include <cstdio>

namespace ziq::test {
namespace {

// The Unicode characters of the CP437 bytes 128..255, as a PC screen shows them.
constexpr std::array<char32_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+2554, for instance, becomes E2 95 94: the top 4 bits, then 6, then 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// ANSI colour order (red 1, green 2, blue 4) to PC order (blue 1, green 2, red 4).
int PcColour(int ansi) {
  // The table swaps bits 0 and 2: ANSI 1 becomes 4, and ANSI 12 becomes kPc[4] + 8 = 9. Numbers
  // outside 0..15 come back unchanged.
  constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return ansi >= 0 && ansi < 8 ? kPc[ansi] : ansi >= 8 && ansi < 16 ? kPc[ansi - 8] + 8 : ansi;
}

char HexDigit(int v) { return "0123456789ABCDEF"[v & 15]; }

// libvterm calls this for each row that scrolls off the top; user is the history_ vector given to
// the constructor.
int PushLine(int columns, const VTermScreenCell* cells, void* user) {
  std::string text;
  for (int c = 0; c < columns; ++c) {
    if (cells[c].chars[0] == 0) {
      text += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cells[c].chars[i] != 0; ++i) {
      AppendUtf8(text, static_cast<char32_t>(cells[c].chars[i]));
    }
  }
  size_t end = text.find_last_not_of(' ');
  // A blank row becomes an empty string and still counts as an entry in the history.
  text.erase(end == std::string::npos ? 0 : end + 1);
  static_cast<std::vector<std::string>*>(user)->push_back(std::move(text));
  return 1;
}

// The slots go by position: PushLine is the seventh, for rows pushed to scrollback. The empty slot
// after it would hand rows back, so a screen made taller takes none out of the history.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, PushLine, nullptr,
};

}  // namespace

VtermScreen::VtermScreen(int rows, int columns, bool utf8) : rows_(rows), columns_(columns), utf8_(utf8) {
  vt_ = vterm_new(rows, columns);
  // Always UTF-8 inside: CP437 bytes are decoded here, so that bytes 128..159
  // are glyphs and never C1 controls.
  vterm_set_utf8(vt_, 1);
  VTermState* state = vterm_obtain_state(vt_);
  // Bold must not change the colour index here, because Cell adds the 8 for it.
  vterm_state_set_bold_highbright(state, 0);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps both pointers, so the callbacks are a static object and history_ must stay at
  // its address while vt_ lives.
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, &history_);
  vterm_screen_reset(screen_, 1);
}

// This also frees the state and the screen, which belong to vt_.
VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::Feed(std::string_view bytes) {
  if (utf8_) {
    // Sequences may be split between calls, since the emulator keeps its parser state;
    // RipCommandLines feeds single bytes.
    vterm_input_write(vt_, bytes.data(), bytes.size());
    return;
  }
  std::string decoded;
  decoded.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      decoded += ch;
    } else {
      // Byte 0xC9 takes entry 0x49, U+2554. Bytes below 0x80 went through untouched, so escape
      // sequences and control bytes still act.
      AppendUtf8(decoded, kCp437High[b - 0x80]);
    }
  }
  vterm_input_write(vt_, decoded.data(), decoded.size());
}

void VtermScreen::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vt_, rows, columns);
}

ScreenCell VtermScreen::Cell(int column, int row) const {
  ScreenCell out;
  // A position off the screen gives the default cell, empty text in colour 7 on 0, and not an
  // error.
  if (column < 1 || column > columns_ || row < 1 || row > rows_) return out;
  VTermScreenCell cell{};
  VTermPos pos{row - 1, column - 1};
  if (vterm_screen_get_cell(screen_, pos, &cell) == 0) return out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    AppendUtf8(out.text, static_cast<char32_t>(cell.chars[i]));
  }
  // An RGB colour matches neither test and leaves the default from ScreenCell, here and for the
  // background.
  if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
    out.fg = 7;
  } else if (VTERM_COLOR_IS_INDEXED(&cell.fg)) {
    out.fg = PcColour(cell.fg.indexed.idx);
  }
  // ANSI blue, 4, is PC 1 and becomes 9 when bold; a colour already at 8 or above is not raised
  // again.
  if (out.fg < 8 && cell.attrs.bold) out.fg += 8;
  if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) {
    out.bg = 0;
  } else if (VTERM_COLOR_IS_INDEXED(&cell.bg)) {
    out.bg = PcColour(cell.bg.indexed.idx);
  }
  out.blink = cell.attrs.blink != 0;
  return out;
}

std::string VtermScreen::Row(int row) const {
  std::string text;
  for (int c = 1; c <= columns_; ++c) {
    std::string ch = Cell(c, row).text;
    text += ch.empty() ? std::string(" ") : ch;
  }
  // Lengths are in UTF-8 bytes, so after a non-ASCII character an index into the result is no
  // longer a column.
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string VtermScreen::Text() const {
  std::string all;
  for (int r = 1; r <= rows_; ++r) {
    if (r > 1) all += '\n';
    all += Row(r);
  }
  return all;
}

// Rows are joined with line feeds, so text that wraps from one row to the next is not found.
bool VtermScreen::Contains(std::string_view text) const { return Text().find(text) != std::string::npos; }

// After a character in the last column this still gives that column, as the emulator wraps only
// when the next character comes.
int VtermScreen::CursorColumn() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int VtermScreen::CursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

// Each row as its text, then a line of foreground and a line of background
// colours (hex digits, '*' after a blinking cell's colour line).
std::string VtermScreen::Dump() const {
  std::string out;
  char label[16];
  for (int r = 1; r <= rows_; ++r) {
    std::string fg;
    std::string bg;
    for (int c = 1; c <= columns_; ++c) {
      ScreenCell cell = Cell(c, r);
      fg += HexDigit(cell.fg);
      // A blinking cell shows '*' in place of its background digit.
      bg += cell.blink ? '*' : HexDigit(cell.bg);
    }
    std::snprintf(label, sizeof label, "%2d ", r);
    out += label + Row(r) + "\n   fg " + fg + "\n   bg " + bg + "\n";
  }
  char cursor[48];
  std::snprintf(cursor, sizeof cursor, "cursor column %d row %d\n", CursorColumn(), CursorRow());
  return out + cursor;
}

}  // namespace ziq::test
