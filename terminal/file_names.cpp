#include "terminal/file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <vector>

namespace ziq {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The entry of dir whose name equals name ignoring case; "" when none.
std::string MatchInDirectory(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return "";
  std::string found;
  while (struct dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// Where a save goes and what it must keep: a link is followed to the file it
// names, and the file's owner, group and mode stay as they are.
struct SaveTarget {
  std::string path;
  bool exists = false;
  bool nameOnly = false;  // the folder is missing: nothing can be saved
  struct stat st {};
};

SaveTarget TargetOf(const std::string& path) {
  SaveTarget t;
  t.path = path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) t.path = resolved;
  t.exists = stat(t.path.c_str(), &t.st) == 0;
  if (!t.exists) {
    struct stat dir {};
    t.nameOnly = stat(FolderOf(t.path).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode);
  }
  return t;
}

bool IsPlainFile(const SaveTarget& t) { return t.exists && S_ISREG(t.st.st_mode); }

// The name an unnamed new file gets for the moment between being linked in
// and being renamed over the target. One per target, so a save killed in that
// moment leaves a name the next save clears.
std::string LinkName(const std::string& path) { return path + ".ziqnew"; }

bool TakeOwnerAndMode(int fd, const SaveTarget& t) {
  if (!t.exists) return fchmod(fd, 0644) == 0;
  struct stat now {};
  if (fstat(fd, &now) != 0) return false;
  if ((now.st_uid != t.st.st_uid || now.st_gid != t.st.st_gid) &&
      fchown(fd, t.st.st_uid, t.st.st_gid) != 0) {
    return false;
  }
  return fchmod(fd, t.st.st_mode & 07777) == 0;
}

// A new file beside the target, written, synced and renamed over it: a
// reader meets the old content or the new, never a part. Nothing when that
// cannot keep what the target has (other names linked to it, an owner this
// program may not give away) or no file can be made in the folder; the
// caller then rewrites the file in place.
std::optional<bool> ReplaceBeside(const SaveTarget& t, const std::string& content) {
  if (IsPlainFile(t) && t.st.st_nlink > 1) return std::nullopt;
  std::string link = LinkName(t.path);
  bool unnamed = false;
  int fd = OpenReplacement(t.path, link, unnamed);
  if (fd < 0) return std::nullopt;
  auto giveUp = [&](std::optional<bool> answer) {
    close(fd);
    if (!unnamed) unlink(link.c_str());
    return answer;
  };
  if (!TakeOwnerAndMode(fd, t)) return giveUp(std::nullopt);
  if (!WriteWhole(fd, content) || fsync(fd) != 0) return giveUp(false);  // the disk is full
  if (unnamed && !NameReplacement(fd, link)) return giveUp(std::nullopt);
  bool ok = close(fd) == 0 && rename(link.c_str(), t.path.c_str()) == 0;
  if (!ok) unlink(link.c_str());
  return ok;
}

// The fallback: the file's own inode rewritten, so owner, group, mode and
// every hard link stay. Not safe against a crash midway, which is why it is
// only the fallback.
bool RewriteInPlace(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteWhole(fd, content) && ftruncate(fd, static_cast<off_t>(content.size())) == 0 &&
            fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

}  // namespace

std::string FindFileNoCase(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  // Component by component: each directory and the file itself may differ in case.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  std::string built;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string next = i == 0 ? part : built + "/" + part;
    if (!part.empty() && part != "." && part != ".." && !Exists(next)) {
      std::string match = MatchInDirectory(i == 0 ? "" : (built.empty() ? "/" : built), part);
      if (match.empty()) return path;
      next = i == 0 ? match : built + "/" + match;
    }
    built = next;
  }
  return built;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  return absolute.lexically_normal().string();
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

bool WriteWhole(int fd, std::string_view content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int OpenReplacement(const std::string& path, const std::string& linkName, bool& unnamed) {
  int fd = open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  unnamed = fd >= 0;
  if (unnamed) return fd;
  unlink(linkName.c_str());  // a file system without unnamed files
  return open(linkName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool NameReplacement(int fd, const std::string& linkName) {
  unlink(linkName.c_str());
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, linkName.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& content) {
  SaveTarget target = TargetOf(path);
  if (target.nameOnly) return false;
  std::optional<bool> replaced = ReplaceBeside(target, content);
  if (replaced) return *replaced;
  return IsPlainFile(target) && RewriteInPlace(target.path, content);
}

}  // namespace ziq
