/*
 * Finds RIPscrip command lines in a byte stream and splits one into its commands. RipCommandLines
 * feeds the stream to a VtermScreen as it scans, since wrapping and cursor moves decide whether a
 * "!|" counts.
 */
#include "tests/support/rip_lines.h"

#include "tests/support/vterm_screen.h"

namespace ziq::test {

std::vector<std::string> RipCommandLines(std::string_view bytes, int rows, int columns) {
  VtermScreen screen(rows, columns, true);
  std::vector<std::string> lines;
  bool inLine = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char b = bytes[i];
    if (inLine && (b == '\r' || b == '\n')) inLine = false;
    const bool starts = b == '!' || b == '\x01' || b == '\x02';
    // The column is read before this byte is fed, so it is where the byte itself will land.
    if (!inLine && starts && i + 1 < bytes.size() && bytes[i + 1] == '|' &&
        screen.CursorColumn() == 1) {
      inLine = true;
      lines.emplace_back();
    }
    if (inLine) lines.back() += b;
    screen.Feed(bytes.substr(i, 1));
  }
  return lines;
}

std::vector<std::string> RipCommands(std::string_view line) {
  std::vector<std::string> commands;
  const size_t start = line.find('|');
  if (start == std::string_view::npos) return commands;
  for (size_t i = start; i < line.size(); ++i) {
    if (line[i] == '|') {
      commands.emplace_back();
      continue;
    }
    commands.back() += line[i];
    // The backslash stays in the command: "!|Ta\|b|*" gives "Ta\|b" and "*".
    if (line[i] == '\\' && i + 1 < line.size()) commands.back() += line[++i];
  }
  return commands;
}

bool AnyRipLineStartsWith(std::string_view bytes, std::string_view text) {
  for (const std::string& line : RipCommandLines(bytes)) {
    if (line.starts_with(text)) return true;
  }
  return false;
}

}  // namespace ziq::test
