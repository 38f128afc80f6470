// Colour-coded output: texts carry their colours as backslash codes ("\lc",
// "\cr", ...). A text that begins with "!|" is a RIPscrip line and reaches the
// caller only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/terminal.h"

namespace ziq {

void ShowCoded(Terminal& t, std::string_view text, int16_t width, bool resetBackground);
void ShowText(Terminal& t, std::string_view text);
void ShowTextWrap(Terminal& t, std::string_view text, int16_t width);
void ShowTextKeep(Terminal& t, std::string_view text);
// Text that other callers made (a line from another node, a line built
// around a caller's name) with the colour codes of ShowTextWrap (width 0: no
// wrapping), but shown on the screen even when it begins with "!|": such a
// text is never sent as a RIPscrip line.
void ShowCallerText(Terminal& t, std::string_view text, int16_t width);
// Whether the text starts with one of the colour codes ("\lc", "\cr", ...),
// in any letter case.
bool StartsWithColourCode(std::string_view text);
// False when the file cannot be opened; the name is found whatever its letter case.
bool ShowFile(Terminal& t, const std::string& name);

}  // namespace ziq
