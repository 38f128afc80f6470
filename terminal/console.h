// The console: an 80x25 screen model of characters with PC attributes, a
// current attribute, a cursor that can be read back and a current window
// (the whole screen unless the setup program narrows it). Everything written
// updates the model and is mirrored to the caller's terminal as ANSI.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/connection.h"
#include "terminal/glyphs.h"

namespace ziq {

// The setting ZIQ_CHARSET ("cp437" or "utf8", any case) when given, else the
// program's default.
Charset CharsetSetting(Charset programDefault);

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

using ScreenCells = std::array<std::array<Cell, kScreenColumns>, kScreenRows>;

struct Window {
  int left = 1, top = 1, right = kScreenColumns, bottom = kScreenRows;  // screen coordinates
};

class Mirror;

class Console {
 public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Where the mirror sends its bytes; null sends nothing (the model still works).
  // A newly attached caller is assumed to show an unknown screen.
  void Attach(Connection* caller, Charset charset);
  // Gives the caller's screen back whole and sends what is buffered: on every
  // way out and before a child program takes the terminal.
  void Release();

  // Writes one byte as a PC screen does: BEL rings, BS, CR and LF move the
  // cursor, every other byte is drawn as its CP437 glyph. Writing past the
  // window's right edge continues on its next row; below its last row scrolls it.
  void WriteChar(uint8_t c);
  void Write(std::string_view text);
  void LineEnd();  // CR LF
  // What is written from here to the next control byte is a RIPscrip line:
  // the model draws it as usual and the caller gets its bytes whole.
  void StartRipLine();

  int WhereX() const;  // 1-based column inside the current window
  int WhereY() const;  // 1-based row inside the current window
  void GotoXY(int x, int y);

  uint8_t TextAttr() const;
  void SetTextAttr(uint8_t attr);
  // The attribute under the cursor when the console started, blink cleared.
  uint8_t StartupAttribute() const;

  void SetWindow(const Window& w);  // also homes the cursor
  Window CurrentWindow() const;
  void ClearWindow();  // blanks in the current attribute, cursor to its top-left
  void ClearScreen();  // whole screen, window unchanged

  const ScreenCells& Cells() const;
  void RestoreCells(const ScreenCells& cells);  // puts a saved screen back (and on the caller's)
  const Cell& CellAt(int column, int row) const;  // screen coordinates, 1-based

  void Beep();  // the terminal bell
  // Sends what the mirror has buffered, after following a change of the
  // caller's screen size. Called before every wait for input.
  void Flush();
  size_t Unsent() const;  // bytes the mirror holds for the next Flush
  // Bytes for the attached caller only, in order with the mirrored output;
  // false when no caller is attached.
  bool SendToCaller(std::string_view bytes);

 private:
  void Paint(int column, int row);
  void PaintAll();
  void FollowCallerScreen();
  void EndRipLine(uint8_t ending);
  void RepaintChanges(const ScreenCells& before);
  void NextRow();
  void ScrollWindow();
  bool WindowIsScreen() const;

  ScreenCells cells_{};
  Window window_{};
  int x_ = 1, y_ = 1;  // screen coordinates of the cursor
  uint8_t attr_ = 0x07;
  uint8_t startupAttr_ = 0x07;
  Mirror* mirror_ = nullptr;
  bool ripLine_ = false;
};

}  // namespace ziq
