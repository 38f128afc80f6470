// File names as DOS treats them: letter case does not matter when finding an
// existing file (the exact name first), new files get the names given.
#pragma once

#include <string>

namespace ziq {

// The existing file whose name matches path ignoring letter case (exact name
// first); path itself when none exists.
std::string FindFileNoCase(const std::string& path);
std::string AbsolutePath(const std::string& path);
// Writes a whole file beside the target and renames it over the target, so a
// reader never meets a half-written file. False on any failure (target untouched).
bool ReplaceFileAtomically(const std::string& path, const std::string& content);

}  // namespace ziq
