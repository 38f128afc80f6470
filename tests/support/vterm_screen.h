// A real terminal emulator (libvterm) that tests feed with what a program
// sent, to read back what the caller's screen shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace ziq::test {

struct ScreenCell {
  std::string text;  // the character as UTF-8 ("" for an empty cell shows as " ")
  int fg = 7;        // PC colour 0..15 (bold lifts 0..7 to 8..15)
  int bg = 0;        // PC colour 0..7
  bool blink = false;
};

class VtermScreen {
 public:
  // utf8 false: bytes are taken one character each, CP437 glyphs decoded.
  explicit VtermScreen(int rows = 25, int columns = 80, bool utf8 = true);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(std::string_view bytes);
  // A window resized by its user: the emulator keeps what fits.
  void Resize(int rows, int columns);
  std::string Row(int row) const;  // 1-based, trailing blanks removed
  std::string Text() const;        // all rows, joined with '\n'
  bool Contains(std::string_view text) const;
  ScreenCell Cell(int column, int row) const;  // 1-based
  int CursorColumn() const;  // 1-based
  int CursorRow() const;     // 1-based
  // Characters and attributes as text, for failure messages.
  std::string Dump() const;
  // Rows scrolled off the top, oldest first, trailing blanks removed.
  const std::vector<std::string>& History() const { return history_; }
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

 private:
  int rows_, columns_;
  bool utf8_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::vector<std::string> history_;
};

}  // namespace ziq::test
