#include "hosting/caller_name.h"

#include <algorithm>

namespace ziq {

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
  for (unsigned char c : name) {
    if (c < 32 || c == 127) return "holds control characters";
  }
  if (name.find('\\') != std::string_view::npos) {
    return "holds a backslash, which would start a colour code";
  }
  if (name.substr(std::min(name.find_first_not_of(' '), name.size())).starts_with("!|")) {
    return "starts with \"!|\", which RIPscrip terminals take for commands";
  }
  return std::nullopt;
}

}  // namespace ziq
