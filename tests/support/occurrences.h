#pragma once

#include <cstddef>
#include <string_view>

namespace ziq::test {

// How often needle stands in haystack, without overlaps.
inline size_t Occurrences(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  size_t count = 0;
  for (size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace ziq::test
