// The console model read back as text, for comparing screens in unit tests.
#pragma once

#include <string>

#include "terminal/console.h"

namespace ziq::test {

// One screen row (CP437 bytes), trailing blanks removed.
inline std::string RowText(const Console& c, int row) {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column) text += static_cast<char>(c.CellAt(column, row).ch);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// All rows, each ended by '\n'.
inline std::string ScreenText(const Console& c) {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row) text += RowText(c, row) + "\n";
  return text;
}

inline bool SameCells(const ScreenCells& a, const ScreenCells& b) {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      const Cell& x = a[row][column];
      const Cell& y = b[row][column];
      if (x.ch != y.ch || x.attr != y.attr) return false;
    }
  }
  return true;
}

}  // namespace ziq::test
