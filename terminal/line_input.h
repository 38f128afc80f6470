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
void BackspaceEcho(Terminal& t);
std::string UpperCase(std::string_view text);
std::string PadRight(std::string_view text, size_t width, char fill);
std::string MegaNum2(int n);

}  // namespace ziq
