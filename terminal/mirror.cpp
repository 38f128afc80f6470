#include "terminal/mirror.h"

#include <algorithm>

#include "terminal/glyphs.h"

namespace ziq {
namespace {

// PC colour order (blue 1, green 2, red 4) to ANSI order (red 1, green 2, blue 4).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

}  // namespace

Mirror::Mirror(Connection* caller, Charset charset) : caller_(caller), charset_(charset) {}

bool Mirror::Follow(ScreenSize size) {
  if (followed_ && size == screen_) return false;
  const bool first = !followed_;
  followed_ = true;
  screen_ = size;
  hiddenRows_ = size.rows > 0 && size.rows < kScreenRows ? kScreenRows - size.rows : 0;
  // A narrower screen never gets its last column written, where it would wrap.
  shownColumns_ = size.columns == 0 || size.columns >= kScreenColumns ? kScreenColumns : size.columns - 1;
  if (!first && !areaSet_) return false;
  SetArea();
  // What the terminal made of its old contents is unknown.
  ClearScreen(0x07);
  return true;
}

void Mirror::SetArea() {
  // The area's rows, or the whole of a screen that has fewer.
  out_ += hiddenRows_ > 0 ? "\x1b[r" : "\x1b[1;25r";
  areaSet_ = true;
  inRaw_ = false;
  cursorKnown_ = false;  // setting the region homes the cursor on most terminals
}

void Mirror::EnsureArea() {
  if (!areaSet_) SetArea();
}

void Mirror::Release() {
  inRipLine_ = false;
  if (!areaSet_) return;
  out_ += "\x1b[r";
  areaSet_ = false;
  inRaw_ = false;
  cursorKnown_ = false;
}

bool Mirror::Wide() const { return screen_.columns > kScreenColumns; }

bool Mirror::CornerScrolls() const { return !Wide(); }

bool Mirror::Shown(int column, int row) const { return row > hiddenRows_ && column <= shownColumns_; }

void Mirror::MoveTo(int column, int row) {
  inRaw_ = false;
  inRipLine_ = false;
  const int screenColumn = screen_.columns > 0 ? std::min(column, screen_.columns) : column;
  const int screenRow = std::max(1, row - hiddenRows_);
  if (screenColumn != column || screenRow != row - hiddenRows_) {
    // Off the caller's screen: as near as it goes, and unknown from there.
    out_ += "\x1b[";
    AppendNumber(out_, screenRow);
    out_ += ';';
    AppendNumber(out_, screenColumn);
    out_ += 'H';
    cursorKnown_ = false;
    return;
  }
  if (cursorKnown_ && row == row_) {
    if (column == column_) return;
    if (column == column_ - 1) {
      out_ += '\b';
      column_ = column;
      return;
    }
    if (column == 1) {
      out_ += '\r';
      column_ = 1;
      return;
    }
  }
  if (cursorKnown_ && column == 1 && row > row_) {
    // Line ends stay line ends (a RIPscrip line drawn on the screen ends with
    // one); they never start at the bottom row, so they cannot scroll.
    out_ += '\r';
    out_.append(static_cast<size_t>(row - row_), '\n');
  } else {
    out_ += "\x1b[";
    AppendNumber(out_, screenRow);
    out_ += ';';
    AppendNumber(out_, column);
    out_ += 'H';
    if (column == 1) out_ += '\r';  // a line start for what follows
  }
  cursorKnown_ = true;
  column_ = column;
  row_ = row;
}

void Mirror::SetAttr(uint8_t attr) {
  if (attrKnown_ && attr == attr_) return;
  const int fg = attr & 0x07;
  const bool bold = (attr & 0x08) != 0;
  const int bg = (attr >> 4) & 0x07;
  const bool blink = (attr & 0x80) != 0;
  const bool wasBold = (attr_ & 0x08) != 0;
  const bool wasBlink = (attr_ & 0x80) != 0;
  std::string params;
  auto add = [&params](int p) {
    if (!params.empty()) params += ';';
    params += std::to_string(p);
  };
  const bool reset = !attrKnown_ || (wasBold && !bold) || (wasBlink && !blink);
  if (reset) add(0);
  if (bold && (reset || !wasBold)) add(1);
  if (blink && (reset || !wasBlink)) add(5);
  if (reset || fg != (attr_ & 0x07)) add(30 + kAnsiColour[fg]);
  if (reset || bg != ((attr_ >> 4) & 0x07)) add(40 + kAnsiColour[bg]);
  out_ += "\x1b[" + params + 'm';
  attrKnown_ = true;
  attr_ = attr;
}

void Mirror::Glyph(uint8_t ch) {
  if (ch == 0) {
    out_ += ' ';
  } else if (ch >= 0x20 && ch < 0x7F) {
    out_ += static_cast<char>(ch);
  } else if (charset_ == Charset::Utf8) {
    AppendUtf8(out_, Cp437Unicode(ch));
  } else if (ch < 0x20 || ch == 0x7F) {
    out_ += static_cast<char>(kControlStandIn);
  } else {
    out_ += static_cast<char>(ch);
  }
}

void Mirror::PutGlyph(int column, int row, const Cell& cell) {
  EnsureArea();
  if (!Shown(column, row)) return;
  if (cell.ch == '|' && AfterBangAtRowStart()) cursorKnown_ = false;  // moves it explicitly
  MoveTo(column, row);
  SetAttr(cell.attr);
  Glyph(cell.ch);
  bangEnd_ = cell.ch == '!' && column == 1 ? out_.size() : std::string::npos;
  // At the right edge terminals differ (wrap at once or defer it).
  if (column < kScreenColumns) {
    column_ = column + 1;
  } else {
    cursorKnown_ = false;
  }
}

void Mirror::InsertBlank(int column, int row) {
  EnsureArea();
  if (!Shown(column, row)) return;
  MoveTo(column, row);
  out_ += "\x1b[@";
}

void Mirror::EraseToRowEnd(int column, int row, uint8_t attr) {
  EnsureArea();
  if (!Shown(column, row)) return;
  MoveTo(column, row);
  SetAttr(attr);
  EraseToAreaEdge(column);
}

void Mirror::EraseToAreaEdge(int column) {
  if (!Wide()) {
    out_ += "\x1b[K";
    return;
  }
  // Erasing characters stops at the area's edge, where erasing the line would not.
  out_ += "\x1b[";
  AppendNumber(out_, kScreenColumns + 1 - column);
  out_ += 'X';
}

void Mirror::ScrollScreen(uint8_t attr) {
  EnsureArea();
  if (!cursorKnown_ || row_ != kScreenRows) MoveTo(1, kScreenRows);
  // The row scrolled in takes the background of the moment on some terminals.
  if (Wide()) SetAttr(0x07);
  out_ += '\n';
  SetAttr(attr);
  if (Wide()) {
    out_ += '\r';
    EraseToAreaEdge(1);
  } else {
    out_ += "\x1b[2K";
  }
  inRaw_ = false;
  cursorKnown_ = false;  // some terminals also return to column 1 on a line feed
}

void Mirror::ClearScreen(uint8_t attr) {
  EnsureArea();
  const bool coloured = ((attr >> 4) & 0x07) != 0;
  SetAttr(Wide() && coloured ? 0x07 : attr);
  out_ += "\x1b[2J";
  inRaw_ = false;
  cursorKnown_ = false;
  if (!Wide() || !coloured) return;
  for (int row = hiddenRows_ + 1; row <= kScreenRows; ++row) EraseToRowEnd(1, row, attr);
}

void Mirror::Bell() { out_ += '\a'; }

void Mirror::Raw(std::string_view bytes, int column, int row) {
  EnsureArea();
  if (!inRaw_) {
    MoveTo(column, row);
    if (column == 1 && (out_.empty() || (out_.back() != '\n' && out_.back() != '\r'))) out_ += '\r';
  }
  out_.append(bytes);
  inRaw_ = true;
  cursorKnown_ = false;
}

void Mirror::RipChar(int column, int row, uint8_t ch) {
  EnsureArea();
  if (!inRipLine_) MoveTo(column, row);
  Glyph(ch);
  inRipLine_ = true;
  cursorKnown_ = false;
}

void Mirror::EndRipLine(uint8_t ending) {
  if (!inRipLine_) return;
  if (ending == '\r' || ending == '\n') out_ += static_cast<char>(ending);
  inRipLine_ = false;
}

void Mirror::Flush(int column, int row) {
  if (!inRipLine_) MoveTo(column, row);
  if (caller_ != nullptr && !out_.empty()) caller_->Write(out_);
  bangEnd_ = AfterBangAtRowStart() ? 0 : std::string::npos;
  out_.clear();
}

}  // namespace ziq
