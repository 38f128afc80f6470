// The setup program's state and its screen kit: a stack of saved screens,
// framed windows in four colour pairs, the message and help boxes, and the
// highlighted input field that every editor uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/console.h"
#include "terminal/terminal.h"

namespace ziq {

inline constexpr int kWindowStackSize = 3;

struct SavedWindow {
  Window window;
  ScreenCells screen{};
};

struct WindowStack {
  std::array<SavedWindow, kWindowStackSize> entries{};
  int depth = 0;
};

// What ShowField last showed and where (window-relative), for RedrawField.
struct RememberedField {
  std::string text;
  size_t width = 0;
  int column = 1;
  int row = 1;
};

struct Setup {
  Terminal& term;
  std::string configPrefix;  // the first command-line argument, unchanged
  std::string helpTopic;     // the help text that F1 shows
  WindowStack windows;
  RememberedField field;
  // Set on the regular ways out (the menu's exit, a terminal gone); any other
  // end is a fatal file error whose report the sysop must still see.
  bool endingRegularly = false;
};

// The four colour pairs.
void MainColours(Setup& s);
void TitleColours(Setup& s);
void MenuColours(Setup& s);
void FieldColours(Setup& s);

void OpenWindow(Setup& s, int left, int top, int right, int bottom);
void CloseWindow(Setup& s);
void DrawFrame(Setup& s, int left, int top, int right, int bottom);
void Beep(Setup& s);
// The next key code from the keyboard (WaitKey); the program ends when the
// terminal has gone away, since no key can come any more.
uint8_t NextKey(Setup& s);
// Prompts for a menu's command and returns the key of an item from '1' to
// last; any other key beeps.
uint8_t MenuCommand(Setup& s, char last);
void WaitEnter(Setup& s);
void MessageBox(Setup& s, std::string_view text);

void ShowHelp(Setup& s, std::string_view topic);
void ShowField(Setup& s, std::string_view text, size_t width);
void RedrawField(Setup& s);
// The typed text, or one of the command letters "s", "a", "x", "d", "n", "p"
// for F2, F3, F9, F10, right and left arrow.
std::string FieldInput(Setup& s, size_t maximum);
// ShowField's width for a value: its own length, or 1 for an empty text.
size_t FieldWidth(std::string_view text);

// The title window and its pause.
void ShowTitle(Setup& s);
// Returns when the sysop chooses "Exit to DOS"; the caller ends the program.
void MainMenu(Setup& s);
void MainConfiguration(Setup& s);
// A poll value the door can read: a whole number that fits 16 bits.
bool IsPollValue(std::string_view text);

void ActionWordEditor(Setup& s);
void HelpFileEditor(Setup& s);

void RegistryMenu(Setup& s);
void ResetRegistries(Setup& s);
void RegistryQuestionEditor(Setup& s);
void RegistryIconEditor(Setup& s);

}  // namespace ziq
