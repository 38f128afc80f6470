// Files that only the host's own user may read: the SSH host key and the
// accounts. Such a file is used only when it is a plain file (never through a
// link, never a FIFO or device that could stall or feed the host), owned by
// the user the host runs as and closed to group and others; anything else is
// refused with a message that names the file and says what is wrong.
#pragma once

#include <cstddef>
#include <string>

namespace ziq {

enum class PrivateRead { Read, Missing, Refused };

// Reads the whole file into content when it is fit to use and holds at most
// cap bytes; Missing when no file has the name; Refused with a message.
PrivateRead ReadPrivateFile(const std::string& path, size_t cap, std::string& content,
                            std::string& error);
// Replaces the file whole with content, mode 0600: written to a temporary
// beside it, flushed to disk and renamed over it, so that a crash leaves
// either the old file or the new one. A link, FIFO or other non-file under
// the name is refused, never written through.
bool WritePrivateFile(const std::string& path, const std::string& content, std::string& error);
// Opens (creating it, mode 0600) a lock file that is fit to use; -1 with a
// message when it is not.
int OpenPrivateLock(const std::string& path, std::string& error);

}  // namespace ziq
