/*
 * Keeps a picture of the caller's screen in cells_ and sends the caller what changes in it through
 * a Mirror. Writing, scrolling and clearing alter cells_ first; Paint or one of the mirror's
 * whole-screen operations then brings the caller level, so without a mirror the same code still
 * keeps the picture. The cursor is held in screen coordinates and stays inside window_, which lets
 * WriteChar index cells_ unchecked. During a RIPscrip line Paint and ScrollWindow send nothing, so
 * whatever moves the cursor or redraws ends that line first. Flush follows a new screen size
 * before it sends what the mirror holds.
 */
#include "terminal/console.h"

#include <cstdlib>
#include <strings.h>

#include "terminal/mirror.h"
#include "terminal/program_exit.h"

namespace ziq {
namespace {

constexpr Cell kBlank{' ', 0x07};

// Byte 0 shows as a blank too. Same still tells it from a space, because it compares the raw
// bytes.
bool IsBlank(const Cell& c) { return c.ch == ' ' || c.ch == 0; }
bool Same(const Cell& a, const Cell& b) { return a.ch == b.ch && a.attr == b.attr; }

}  // namespace

// An unknown value counts as no setting, so a typing error falls back to the program's default.
Charset CharsetSetting(Charset programDefault) {
  const char* value = std::getenv("ZIQ_CHARSET");
  if (value == nullptr) return programDefault;
  if (strcasecmp(value, "utf8") == 0 || strcasecmp(value, "utf-8") == 0) return Charset::Utf8;
  if (strcasecmp(value, "cp437") == 0) return Charset::Cp437;
  return programDefault;
}

Console::Console() {
  for (auto& row : cells_) row.fill(kBlank);
  startupAttr_ = static_cast<uint8_t>(cells_[0][0].attr & 0x7F);
  attr_ = startupAttr_;
}

Console::~Console() {
  // Only what is buffered: the caller may already be gone in a test.
  if (mirror_ != nullptr) mirror_->Flush(x_, y_);
  SetExitConsole(this, false);
  delete mirror_;
}

void Console::Attach(Connection* caller, Charset charset) {
  // The previous caller gets its pending output before its mirror is deleted.
  Flush();
  ripLine_ = false;
  delete mirror_;
  mirror_ = nullptr;
  SetExitConsole(this, true);
  if (caller == nullptr) return;
  mirror_ = new Mirror(caller, charset);
  // The caller's screen is unknown: the mirror clears it; draw what the model holds.
  FollowCallerScreen();
}

void Console::Release() {
  if (mirror_ == nullptr) return;
  EndRipLine(0);
  mirror_->Release();
  // Goes to the mirror directly: this class's own Flush follows size changes and could repaint the
  // screen just given back.
  mirror_->Flush(x_, y_);
}

// Needs a mirror: Attach has just made one and Flush checks for it. The RIPscrip line must end
// before PaintAll, or Paint would send nothing.
void Console::FollowCallerScreen() {
  if (!mirror_->Follow(mirror_->Caller()->CallerScreen())) return;
  EndRipLine(0);
  PaintAll();
}

void Console::PaintAll() {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      // Default blanks are skipped, which is right only on a screen that has just been cleared.
      if (!Same(cells_[row - 1][column - 1], kBlank)) Paint(column, row);
    }
  }
}

// The flag is set only with a mirror, and Attach clears it before deleting one, so code that sees
// ripLine_ true may use mirror_ unchecked.
void Console::StartRipLine() { ripLine_ = mirror_ != nullptr; }

void Console::EndRipLine(uint8_t ending) {
  if (!ripLine_) return;
  ripLine_ = false;
  mirror_->EndRipLine(ending);
}

bool Console::WindowIsScreen() const {
  return window_.left == 1 && window_.top == 1 && window_.right == kScreenColumns &&
         window_.bottom == kScreenRows;
}

// Sends one model cell to the caller. The bottom-right cell is drawn without
// writing into it (that would scroll terminals that wrap at once): a blank by
// erasing to the row end, anything else by writing it one column to the left
// and inserting a blank in front of it.
void Console::Paint(int column, int row) {
  if (mirror_ == nullptr || ripLine_) return;
  const Cell& cell = cells_[row - 1][column - 1];
  if (column == kScreenColumns && row == kScreenRows && mirror_->CornerScrolls()) {
    if (IsBlank(cell)) {
      mirror_->EraseToRowEnd(column, row, cell.attr);
    } else {
      mirror_->PutGlyph(column - 1, row, cell);
      mirror_->InsertBlank(column - 1, row);
      // The inserted blank has pushed the corner's glyph from column 79 to 80 and now stands in
      // 79, so that column's own cell is drawn again.
      mirror_->PutGlyph(column - 1, row, cells_[row - 1][column - 2]);
    }
    return;
  }
  mirror_->PutGlyph(column, row, cell);
}

// Correct only if before is what the caller's screen shows now; a cell that is equal in both is
// not sent.
void Console::RepaintChanges(const ScreenCells& before) {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      if (!Same(before[row - 1][column - 1], cells_[row - 1][column - 1])) Paint(column, row);
    }
  }
}

void Console::ScrollWindow() {
  const Cell fill{' ', attr_};
  ScreenCells before = cells_;
  for (int row = window_.top; row < window_.bottom; ++row) {
    for (int column = window_.left; column <= window_.right; ++column) {
      // Rows count from 1 and indexes from 0, so cells_[row] is the row below. Going downwards,
      // each row is read before it is overwritten.
      cells_[row - 1][column - 1] = cells_[row][column - 1];
    }
  }
  for (int column = window_.left; column <= window_.right; ++column) {
    cells_[window_.bottom - 1][column - 1] = fill;
  }
  if (mirror_ == nullptr || ripLine_) return;
  if (WindowIsScreen()) {
    mirror_->ScrollScreen(attr_);
  } else {
    RepaintChanges(before);
  }
}

void Console::NextRow() {
  if (y_ < window_.bottom) {
    ++y_;
  } else {
    ScrollWindow();
  }
}

void Console::WriteChar(uint8_t c) {
  // The line ends before the byte acts, so a line feed that scrolls reaches the caller as a normal
  // scroll. Control bytes without a case below are still drawn as glyphs.
  if (c < 0x20) EndRipLine(c);
  switch (c) {
    case 7:
      Beep();
      return;
    case 8:
      if (x_ > window_.left) --x_;
      return;
    case 10:
      NextRow();
      return;
    case 13:
      x_ = window_.left;
      return;
    default:
      break;
  }
  cells_[y_ - 1][x_ - 1] = Cell{c, attr_};
  if (ripLine_) mirror_->RipChar(x_, y_, c);
  if (x_ < window_.right) {
    Paint(x_, y_);
    ++x_;
    return;
  }
  // The wrap happens at once, not at the next character: after a write in column 80 of row 5 the
  // cursor is already at column 1 of row 6.
  x_ = window_.left;
  if (y_ < window_.bottom) {
    Paint(window_.right, y_);
    ++y_;
    return;
  }
  if (WindowIsScreen()) {
    // Scroll first, then draw the cell where it went: one row up.
    ScrollWindow();
    // A character written at column 80 of row 25 now stands in row 24, so the corner itself need
    // not be drawn.
    Paint(kScreenColumns, kScreenRows - 1);
  } else {
    // Painted before the scroll, because ScrollWindow sends only differences: a space in the
    // current attribute equals the fill that replaces it, and the caller would keep the old
    // character there.
    Paint(window_.right, y_);
    ScrollWindow();
  }
}

void Console::Write(std::string_view text) {
  for (char c : text) WriteChar(static_cast<uint8_t>(c));
}

void Console::LineEnd() {
  WriteChar(13);
  WriteChar(10);
}

int Console::WhereX() const { return x_ - window_.left + 1; }
int Console::WhereY() const { return y_ - window_.top + 1; }

void Console::GotoXY(int x, int y) {
  EndRipLine(0);
  int column = window_.left + x - 1;
  int row = window_.top + y - 1;
  // A position outside the window is ignored and the cursor stays. With a window from column 10 to
  // 40, x = 31 gives column 40 and x = 32 is refused.
  if (x < 1 || y < 1 || column > window_.right || row > window_.bottom) return;
  x_ = column;
  y_ = row;
}

uint8_t Console::TextAttr() const { return attr_; }
void Console::SetTextAttr(uint8_t attr) { attr_ = attr; }
uint8_t Console::StartupAttribute() const { return startupAttr_; }

void Console::SetWindow(const Window& w) {
  // An invalid window changes nothing: the old window, the cursor and a running RIPscrip line all
  // stay.
  if (w.left < 1 || w.top < 1 || w.right > kScreenColumns || w.bottom > kScreenRows ||
      w.left > w.right || w.top > w.bottom) {
    return;
  }
  EndRipLine(0);
  window_ = w;
  x_ = w.left;
  y_ = w.top;
}

Window Console::CurrentWindow() const { return window_; }

void Console::ClearWindow() {
  EndRipLine(0);
  const Cell fill{' ', attr_};
  ScreenCells before = cells_;
  for (int row = window_.top; row <= window_.bottom; ++row) {
    for (int column = window_.left; column <= window_.right; ++column) {
      cells_[row - 1][column - 1] = fill;
    }
  }
  x_ = window_.left;
  y_ = window_.top;
  if (mirror_ == nullptr) return;
  if (WindowIsScreen()) {
    mirror_->ClearScreen(attr_);
    return;
  }
  for (int row = window_.top; row <= window_.bottom; ++row) {
    // A window that reaches column 80 can be cleared with one erase per row. A narrower one must
    // leave the cells to its right alone, so only its changed cells are painted.
    if (window_.right == kScreenColumns) {
      mirror_->EraseToRowEnd(window_.left, row, attr_);
      continue;
    }
    for (int column = window_.left; column <= window_.right; ++column) {
      if (!Same(before[row - 1][column - 1], fill)) Paint(column, row);
    }
  }
}

void Console::ClearScreen() {
  EndRipLine(0);
  for (auto& row : cells_) row.fill(Cell{' ', attr_});
  // The cursor goes to the top-left of the current window, which need not be that of the screen.
  x_ = window_.left;
  y_ = window_.top;
  if (mirror_ != nullptr) mirror_->ClearScreen(attr_);
}

const ScreenCells& Console::Cells() const { return cells_; }

// Cursor, attribute and window are not part of the saved cells and stay as they are.
void Console::RestoreCells(const ScreenCells& cells) {
  EndRipLine(0);
  ScreenCells before = cells_;
  cells_ = cells;
  RepaintChanges(before);
}

const Cell& Console::CellAt(int column, int row) const {
  // Static, so the reference returned for a position off the screen stays valid; it reads as a
  // default blank.
  static const Cell outside{};
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return outside;
  return cells_[row - 1][column - 1];
}

void Console::Beep() {
  if (mirror_ != nullptr) mirror_->Bell();
}

void Console::Flush() {
  if (mirror_ == nullptr) return;
  FollowCallerScreen();
  mirror_->Flush(x_, y_);
}

size_t Console::Unsent() const { return mirror_ != nullptr ? mirror_->Unsent() : 0; }

bool Console::SendToCaller(std::string_view bytes) {
  if (mirror_ == nullptr) return false;
  EndRipLine(0);
  mirror_->Raw(bytes, x_, y_);
  return true;
}

}  // namespace ziq
