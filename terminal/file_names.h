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
// reader never meets a half-written file. A link is written through to the
// file it names; owner, group and mode are kept. Where that cannot be done
// beside it (other hard links, an owner this program may not give, a folder
// it may not create files in) the file is rewritten in place. A save killed
// midway leaves no temporary: the new file has no name until it is complete.
// False on any failure.
bool ReplaceFileAtomically(const std::string& path, const std::string& content);

}  // namespace ziq
