/*
 * Provides the colours, framed windows, key input and message box that the editors draw with.
 * OpenWindow pushes the current window and the screen's cells on the stack in Setup, and
 * CloseWindow pops them, so calls must be paired and closed in reverse order. Frames and text take
 * the colours in force, so a colour pair is chosen before a window is opened.
 */
#include <cstdint>

#include "setup/setup.h"
#include "terminal/colour_output.h"
#include "terminal/program_exit.h"

namespace ziq {
namespace {

// The terminal went away (hang-up, end of input): nothing can be typed any more.
constexpr int kTerminalLostExit = 1;

constexpr uint8_t kHorizontal = 205, kVertical = 179;
constexpr uint8_t kTopLeft = 213, kTopRight = 184, kBottomLeft = 212, kBottomRight = 190;

void SetPair(Setup& s, uint8_t foreground, uint8_t background) {
  // The foreground fills the low four bits and the background the bits above: 14 on 1 gives 0x1E.
  s.term.console.SetTextAttr(static_cast<uint8_t>(foreground | (background << 4)));
}

void PutAt(Console& c, int column, int row, uint8_t ch) {
  c.GotoXY(column, row);
  c.WriteChar(ch);
}

}  // namespace

void MainColours(Setup& s) { SetPair(s, 14, 1); }
void TitleColours(Setup& s) { SetPair(s, 11, 3); }
void MenuColours(Setup& s) { SetPair(s, 4, 0); }
void FieldColours(Setup& s) { SetPair(s, 15, 3); }

void OpenWindow(Setup& s, int left, int top, int right, int bottom) {
  Console& c = s.term.console;
  WindowStack& w = s.windows;
  // With three windows saved, a fourth is still drawn but not saved, and its CloseWindow would pop
  // the third one's entry. Keep the nesting within kWindowStackSize.
  if (w.depth < kWindowStackSize) {
    w.entries[static_cast<size_t>(w.depth)] = SavedWindow{c.CurrentWindow(), c.Cells()};
    ++w.depth;
  }
  // Set only after the old window was saved, so that the frame is not placed relative to it. The
  // final window lies inside the frame: 20, 5, 60, 15 leaves columns 21 to 59 and rows 6 to 14,
  // and clearing it spares the border.
  c.SetWindow(Window{});
  DrawFrame(s, left, top, right, bottom);
  c.SetWindow(Window{left + 1, top + 1, right - 1, bottom - 1});
}

void CloseWindow(Setup& s) {
  WindowStack& w = s.windows;
  if (w.depth == 0) return;
  --w.depth;
  const SavedWindow& saved = w.entries[static_cast<size_t>(w.depth)];
  s.term.console.RestoreCells(saved.screen);
  s.term.console.SetWindow(saved.window);
}

void DrawFrame(Setup& s, int left, int top, int right, int bottom) {
  Console& c = s.term.console;
  for (int x = left + 1; x <= right; ++x) {
    PutAt(c, x, top, kHorizontal);
    PutAt(c, x, bottom, kHorizontal);
  }
  for (int y = top + 1; y < bottom; ++y) {
    PutAt(c, left, y, kVertical);
    PutAt(c, right, y, kVertical);
  }
  // The corners come last because the horizontal loop also runs over the right-hand ones.
  PutAt(c, left, top, kTopLeft);
  PutAt(c, right, top, kTopRight);
  PutAt(c, left, bottom, kBottomLeft);
  PutAt(c, right, bottom, kBottomRight);
}

void Beep(Setup& s) { s.term.console.Beep(); }

uint8_t NextKey(Setup& s) {
  Terminal& t = s.term;
  // Polling instead of blocking in WaitKey lets a lost connection be noticed. Keys already waiting
  // are still delivered first.
  while (!KeyPressed(t)) {
    if (!CallerConnected(t)) {
      s.endingRegularly = true;
      EndProgram(kTerminalLostExit);
    }
    IdleSlice(t);
  }
  return WaitKey(t);
}

uint8_t MenuCommand(Setup& s, char last) {
  ShowText(s.term, "\\lgCommand:");
  uint8_t key = NextKey(s);
  while (key < '1' || key > last) {
    Beep(s);
    key = NextKey(s);
  }
  return key;
}

void WaitEnter(Setup& s) {
  while (NextKey(s) != 13) NextKey(s);
}

void MessageBox(Setup& s, std::string_view text) {
  MenuColours(s);
  OpenWindow(s, 7, 13, 73, 16);
  s.term.console.ClearWindow();
  Beep(s);
  ShowText(s.term, text);
  ShowText(s.term, "\\cr\\dg< [RETURN] to resume >");
  WaitEnter(s);
  CloseWindow(s);
}

}  // namespace ziq
