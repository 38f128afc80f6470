// The ANSI side of the console: turns cell writes of the screen model into
// bytes for the caller's terminal and buffers them. It never relies on how the
// caller's terminal wraps at the right edge or homes on clearing: whenever it
// is not sure where that cursor is, it positions it explicitly.
//
// The caller's screen may be of any size: the model's 80x25 area stands at its
// top left and scrolls inside a scroll region of its own rows, so that what
// lies below is never written over. A screen of fewer rows shows the area's
// lower rows, one narrower than 80 columns its left part; nothing is drawn
// outside the caller's screen.
//
// A RIPscrip terminal takes a line whose first two characters are "!|" for
// commands. Screen text is never sent so: a "|" that follows a "!" written
// at a row's start is drawn after a cursor move, so that no text (a name, a
// line from another caller) can run commands there. RIPscrip lines of the
// door's own (Raw, RipChar) reach the caller as they are.
//
// The buffer is sent only by Flush, which the console calls before every wait
// for input: a caller who stops reading then blocks nothing but that wait, and
// never a door that holds a shared lock while it writes a listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/connection.h"
#include "terminal/console.h"

namespace ziq {

// What a CP437 caller is sent for a control byte that the screen draws as a
// glyph (a raw control byte would act on the caller's terminal): the small
// square of code page 437.
inline constexpr uint8_t kControlStandIn = 0xFE;

class Mirror {
 public:
  Mirror(Connection* caller, Charset charset);

  Connection* Caller() const { return caller_; }
  // Takes the caller's screen size. True when the caller's screen has been
  // cleared for it (the first time, and after each change while the door's
  // area is set up): the console must then draw the whole model again.
  bool Follow(ScreenSize size);
  // Gives the caller's screen back whole (scroll region reset) on the way out
  // or to a child program; the next drawing sets the door's area up again.
  void Release();
  // Whether writing the area's bottom-right cell could scroll the caller's
  // screen: unless the screen is wider than the area.
  bool CornerScrolls() const;
  // Draws the cell's character with its attribute at a screen position. The
  // bottom-right cell is never written through here while CornerScrolls (the
  // console handles it).
  void PutGlyph(int column, int row, const Cell& cell);
  // Inserts a blank at the position, shifting the rest of the row right.
  void InsertBlank(int column, int row);
  void EraseToRowEnd(int column, int row, uint8_t attr);
  // Scrolls the whole screen up one row; the new bottom row is blank in attr.
  void ScrollScreen(uint8_t attr);
  void ClearScreen(uint8_t attr);
  void Bell();
  // Bytes for the caller that bypass the screen (they may move its cursor).
  // The first of a run starts where the model's cursor is, at a line start
  // when that is column 1, so they follow what the screen showed before them.
  void Raw(std::string_view bytes, int column, int row);
  // A character of a RIPscrip line that the screen draws: the line reaches
  // the caller whole, with nothing between its characters, whatever the
  // model does at its right edge. The first one starts at the position.
  void RipChar(int column, int row, uint8_t ch);
  // The line ends; CR or LF is sent as its end, no other byte.
  void EndRipLine(uint8_t ending);
  // Puts the caller's cursor where the model's is and sends the buffer.
  void Flush(int column, int row);
  size_t Unsent() const { return out_.size(); }

 private:
  void SetArea();
  void EnsureArea();
  bool Shown(int column, int row) const;
  bool Wide() const;  // the caller's screen is known to be wider than the area
  void EraseToAreaEdge(int column);
  void MoveTo(int column, int row);
  void SetAttr(uint8_t attr);
  void Glyph(uint8_t ch);
  // True when the last byte the caller's terminal got is a "!" that it
  // took at a row's start.
  bool AfterBangAtRowStart() const { return bangEnd_ == out_.size(); }

  Connection* caller_;
  Charset charset_;
  std::string out_;
  bool cursorKnown_ = false;
  bool inRaw_ = false;  // the last bytes were raw ones
  bool inRipLine_ = false;
  size_t bangEnd_ = std::string::npos;  // the size of out_ just after such a "!"
  ScreenSize screen_;
  bool followed_ = false;
  bool areaSet_ = false;     // the scroll region of the door's area stands
  int hiddenRows_ = 0;       // model rows above the top of a short screen
  int shownColumns_ = kScreenColumns;
  int column_ = 1, row_ = 1;
  bool attrKnown_ = false;
  uint8_t attr_ = 0x07;
};

}  // namespace ziq
