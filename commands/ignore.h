// The ignore list: up to ten users whose spool lines this caller does not see
// (/IGN). It lives in Door::ignoreList for the caller's stay only.
#pragma once

#include <string_view>

#include "conference/door.h"

namespace ziq {

void IgnoreCommand(Door& d);
// True when the line's name field (from its fourth character on) begins with
// one of the entries, exactly.
bool IsIgnoredLine(const Door& d, std::string_view line);

}  // namespace ziq
