// What a RIPscrip terminal makes of the bytes a program sent it: a command
// line starts where "!|" (or byte 1 or 2 and "|") arrives while the cursor
// stands in the first column, and runs to the next CR or LF. The terminal's
// cursor is followed by a real emulator, byte by byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ziq::test {

// The command lines, in the order they came.
std::vector<std::string> RipCommandLines(std::string_view bytes, int rows = 25, int columns = 80);
// The commands of one command line, each without its "|", split where the
// terminal splits them: at every "|" that no backslash escapes (a backslash
// takes the character after it as it is).
std::vector<std::string> RipCommands(std::string_view line);
// Whether any of them starts with the text.
bool AnyRipLineStartsWith(std::string_view bytes, std::string_view text);

}  // namespace ziq::test
