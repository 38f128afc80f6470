// File names as DOS treats them: letter case does not matter when finding an
// existing file (the exact name first), new files get the names given.
#pragma once

#include <string>
#include <string_view>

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

// The folder part of path, with its slash ("." for a bare name).
std::string FolderOf(const std::string& path);
// Writes all of content to fd, going on after partial writes and EINTR.
bool WriteWhole(int fd, std::string_view content);
// A new file (mode 0600) that is to replace path whole: unnamed in path's
// folder where the file system allows it (unnamed is then true), otherwise
// made afresh as linkName, whose one writer the caller must see to. -1 when
// neither can be made.
int OpenReplacement(const std::string& path, const std::string& linkName, bool& unnamed);
// Gives a written unnamed replacement the name linkName (clearing one that a
// writer killed at this step left), to be renamed over the target.
bool NameReplacement(int fd, const std::string& linkName);

}  // namespace ziq
