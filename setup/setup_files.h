// The setup program's files: every save replaces the whole file at once, so a
// door reading it never meets a half-written file and a failed save leaves the
// old one in place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "setup/setup.h"

namespace ziq {

// Writes the lines (CR LF ends) over the file, found whatever its letter case.
// False when the file could not be replaced; it is then unchanged.
bool ReplaceLines(const std::string& name, const std::vector<std::string>& lines);
// ReplaceLines, telling the sysop in a message box when it fails.
bool SaveLines(Setup& s, const std::string& name, std::string_view shownName,
               const std::vector<std::string>& lines);
// A list file that cannot be read is created empty when it does not exist; an
// existing file is never emptied here. A failing creation ends the program
// with the run-time error report.
void CreateIfMissing(const std::string& name);

}  // namespace ziq
