/*
 * Tidies, checks and compares caller names held as CP437 bytes. Tidying raises only a to z and
 * gives the form to keep. Folding also raises the accented pairs and serves comparison, so "Jörg"
 * tidies to "JöRG" yet equals "JÖRG".
 */
#include "hosting/caller_name.h"

#include <algorithm>

namespace ziq {
namespace {

// CP437's small letters that have a capital in CP437, and that capital.
constexpr unsigned char kCp437Pairs[][2] = {
    {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
    {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},
};

char FoldedLetter(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  for (const auto& pair : kCp437Pairs) {
    // The cast matters where char is signed: 0x94 would otherwise compare as -108 and match no
    // pair.
    if (static_cast<unsigned char>(c) == pair[0]) return static_cast<char>(pair[1]);
  }
  return c;
}

}  // namespace

std::string TidyCallerName(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string tidy(name);
  for (char& c : tidy) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return tidy;
}

std::optional<std::string> CallerNameFault(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name.size() > kCallerNameCap) {
    return "is longer than " + std::to_string(kCallerNameCap) + " characters";
  }
  // Read as unsigned, CP437 letters from 0x80 up are not taken for control bytes.
  for (unsigned char c : name) {
    if (c < 32 || c == 127) return "holds control characters";
  }
  if (name.find('\\') != std::string_view::npos) {
    return "holds a backslash, which would start a colour code";
  }
  // For a name of blanks alone find_first_not_of gives npos; min() brings it down to size(), since
  // substr() throws past the end.
  if (name.substr(std::min(name.find_first_not_of(' '), name.size())).starts_with("!|")) {
    return "starts with \"!|\", which RIPscrip terminals take for commands";
  }
  return std::nullopt;
}

std::string FoldedCallerName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldedLetter(c);
  return folded;
}

bool SameCallerName(std::string_view a, std::string_view b) {
  return FoldedCallerName(a) == FoldedCallerName(b);
}

}  // namespace ziq
