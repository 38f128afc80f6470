// The rules for a caller's name, whichever way it reaches a node record: the
// telnet host's prompt, a web connection's prompt, a DOOR32.SYS handle line
// or `ziqhost init/node --user`. A name is shown on every other caller's
// screen through the colour-code writer, so it may hold no backslash (a
// colour code such as the line end would let it forge rows) and no control
// byte. It stands at the start of rows (announcements, chat lines), so it may
// not start with "!|", which a RIPscrip terminal takes for commands there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ziq {

constexpr size_t kCallerNameCap = 25;

// Blanks at both ends dropped, letters a to z upper-cased.
std::string TidyCallerName(std::string_view name);
// Why the name cannot be used, as a phrase that follows "the name ..."
// ("is empty", "holds a backslash"...); nothing when it can. Blanks in front
// count for nothing, as the name is kept without them.
std::optional<std::string> CallerNameFault(std::string_view name);
// The name with every letter that has two cases in one case: a to z and the
// CP437 pairs (Ç/ç, Ü/ü, É/é, Ä/ä, Å/å, Æ/æ, Ö/ö, Ñ/ñ). Two names that fold
// alike belong to one caller; names are still stored as they were given.
std::string FoldedCallerName(std::string_view name);
bool SameCallerName(std::string_view a, std::string_view b);

}  // namespace ziq
