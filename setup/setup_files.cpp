/*
 * Writes the setup program's files. ReplaceLines joins the lines into one string and hands it to
 * ReplaceFileAtomically, SaveLines adds the error message, and CreateIfMissing reports a failure
 * through RunTimeError.
 */
#include "setup/setup_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/file_names.h"
#include "terminal/program_exit.h"

namespace ziq {
namespace {

int RunTimeErrorCode(int error) {
  switch (error) {
    // The file is opened with O_CREAT, so ENOENT points to a missing directory rather than a
    // missing file.
    case ENOENT:
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return 5;
    default: return 101;
  }
}

}  // namespace

bool ReplaceLines(const std::string& name, const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) {
    content += line;
    // The last line gets its ending too: "5" and "10" become 7 bytes, and an empty list gives an
    // empty file.
    content += "\r\n";
  }
  return ReplaceFileAtomically(FindFileNoCase(name), content);
}

bool SaveLines(Setup& s, const std::string& name, std::string_view shownName,
               const std::vector<std::string>& lines) {
  if (ReplaceLines(name, lines)) return true;
  MessageBox(s, "\\rdERROR: Unable to write to \\lr" + std::string(shownName));
  return false;
}

void CreateIfMissing(const std::string& name) {
  std::string path = FindFileNoCase(name);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) RunTimeError(RunTimeErrorCode(errno), AbsolutePath(path));
  if (close(fd) != 0) RunTimeError(101, AbsolutePath(path));
}

}  // namespace ziq
