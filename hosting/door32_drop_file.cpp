/*
 * Parses in stages: the text is cut into at most eleven trimmed lines, the five numeric ones are
 * converted and the comm type is checked, and only then is the result filled in. The lines are
 * views into the caller's text, so nothing is copied until the names are stored. A failure returns
 * before drop is touched.
 */
#include "hosting/door32_drop_file.h"

#include <charconv>
#include <vector>

namespace ziq {
namespace {

constexpr size_t kLines = 11;
const char* const kLineNames[kLines] = {
    "comm type", "comm handle", "baud rate",    "BBS name",  "user record",  "real name",
    "handle",    "security",    "minutes left", "emulation", "node number",
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < kLines) {
    size_t end = text.find('\n');
    // Without a newline, end is npos and substr takes all that is left, so an unended last line
    // still counts.
    lines.push_back(Trim(text.substr(0, end)));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// from_chars accepts a minus but no plus, hence the plus is dropped first. The whole text must be
// used up, so "12a" fails, as does a value too large for long.
bool Number(std::string_view text, long& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

bool ParseDropFile(std::string_view text, DropFile& drop, std::string& error) {
  std::vector<std::string_view> lines = Lines(text);
  if (lines.size() < kLines) {
    error = "the drop file has " + std::to_string(lines.size()) + " lines; line " +
            std::to_string(lines.size() + 1) + " (" + kLineNames[lines.size()] + ") is missing";
    return false;
  }
  long numbers[kLines] = {};
  for (size_t i : {0u, 1u, 8u, 9u, 10u}) {
    if (!Number(lines[i], numbers[i])) {
      error = "line " + std::to_string(i + 1) + " (" + kLineNames[i] + ") " +
              (lines[i].empty() ? std::string("is empty")
                                : "is not a number: \"" + std::string(lines[i]) + "\"");
      return false;
    }
  }
  if (numbers[0] < 0 || numbers[0] > DropFile::kTelnet) {
    error = "line 1 (comm type) is " + std::to_string(numbers[0]) + "; 0, 1 or 2 expected";
    return false;
  }
  drop.commType = static_cast<int>(numbers[0]);
  drop.handle = numbers[1];
  drop.realName = std::string(lines[5]);
  drop.alias = std::string(lines[6]);
  drop.minutesLeft = numbers[8];
  drop.rip = numbers[9] == DropFile::kRipEmulation;
  drop.node = numbers[10];
  return true;
}

}  // namespace ziq
