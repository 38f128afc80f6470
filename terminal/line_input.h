// The line editor for prompts outside the main input, and small text helpers
// shared by both programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/terminal.h"

namespace ziq {

// Returns an empty line at once when the caller is gone.
std::string EditLine(Terminal& t, int16_t maxLen, std::string_view initial, bool keep, bool echo);
std::string ReadUpperLine(Terminal& t);
// A cursor or function key comes as 0 and its scan code; a line editor that
// has no use for it takes the scan code too, so the key is dropped whole.
void SkipScanCode(Terminal& t);
// Keys that never become part of a typed line: the first code of a cursor or
// function key, and a line feed (a line holds no line end).
bool NeverTyped(uint8_t key);
void BackspaceEcho(Terminal& t);
std::string UpperCase(std::string_view text);
std::string PadRight(std::string_view text, size_t width, char fill);
std::string MegaNum2(int n);

}  // namespace ziq
