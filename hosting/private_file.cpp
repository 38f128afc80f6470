/*
 * Reads, replaces and locks files that must stay private to the effective user. All three entry
 * points pass the file's status through Unfit, where an empty string means fit, and turn any
 * reason into a message that starts with the path. Reading and locking examine the descriptor they
 * have opened, so the file checked is the file used. Writing examines the name first and then
 * renames a finished temporary over it.
 */
#include "hosting/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "terminal/file_names.h"

namespace ziq {
namespace {

std::string KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

// Why a file with this status may not hold a secret; empty when it may.
std::string Unfit(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "is " + KindOf(st.st_mode) + ", not a plain file";
  if (st.st_uid != geteuid()) {
    return "belongs to user " + std::to_string(st.st_uid) + ", not to the host's user " +
           std::to_string(geteuid());
  }
  // 077 covers the group and other bits: 0640 & 077 is 040, so that file is refused as "mode
  // 0640", while 0600 and 0400 pass.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("is open to other users (mode ") + mode + "); it must be mode 0600";
  }
  return "";
}

// Flushing a file does not flush its entry in the folder, so the rename needs this step of its
// own. Failure is ignored, as the new file is already in place.
void SyncFolder(const std::string& path) {
  int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

}  // namespace

PrivateRead ReadPrivateFile(const std::string& path, size_t cap, std::string& content,
                            std::string& error) {
  content.clear();
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, and O_NOFOLLOW turns a link as
  // the last part of the path into ELOOP.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return PrivateRead::Missing;
  if (fd < 0) {
    struct stat st {};
    if (errno == ELOOP && lstat(path.c_str(), &st) == 0) {
      error = path + " is " + KindOf(st.st_mode) + ", not a plain file";
    } else {
      error = "cannot open " + path + ": " + std::strerror(errno);
    }
    return PrivateRead::Refused;
  }
  struct stat st {};
  std::string why = fstat(fd, &st) != 0 ? std::string("cannot be examined") : Unfit(st);
  if (why.empty() && static_cast<unsigned long long>(st.st_size) > cap) {
    why = "is larger than " + std::to_string(cap) + " bytes";
  }
  char buffer[4096];
  while (why.empty()) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::string("cannot be read: ") + std::strerror(errno);
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
    // Counted again because the file can grow after fstat; content exceeds cap by at most one
    // buffer before the loop ends.
    if (content.size() > cap) why = "is larger than " + std::to_string(cap) + " bytes";
  }
  close(fd);
  if (why.empty()) return PrivateRead::Read;
  content.clear();
  error = path + " " + why;
  return PrivateRead::Refused;
}

bool WritePrivateFile(const std::string& path, const std::string& content, std::string& error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    std::string why = Unfit(st);
    if (!why.empty()) {
      error = path + " " + why;
      return false;
    }
  }
  // The new file has no name until it is whole; the fallback name is taken
  // only while this writer holds the file's lock.
  const std::string link = path + ".new";
  bool unnamed = false;
  int fd = OpenReplacement(path, link, unnamed);
  if (fd < 0) {
    error = "cannot write beside " + path + ": " + std::strerror(errno);
    return false;
  }
  // fchmod sets the mode whatever the umask is, and fsync comes before the rename so that the name
  // never leads to data not yet on disk.
  bool ok = fchmod(fd, 0600) == 0 && WriteWhole(fd, content) && fsync(fd) == 0;
  if (ok && unnamed) ok = NameReplacement(fd, link);
  // close stands left of the && so that it runs even after a failed step; the rename needs every
  // step to have succeeded.
  ok = close(fd) == 0 && ok && rename(link.c_str(), path.c_str()) == 0;
  if (!ok) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(link.c_str());
    return false;
  }
  SyncFolder(path);
  return true;
}

int OpenPrivateLock(const std::string& path, std::string& error) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                0600);
  struct stat st {};
  if (fd < 0) {
    if (errno == ELOOP && lstat(path.c_str(), &st) == 0) {
      error = path + " is " + KindOf(st.st_mode) + ", not a plain file";
    } else {
      error = "cannot open " + path + ": " + std::strerror(errno);
    }
    return -1;
  }
  std::string why = fstat(fd, &st) != 0 ? std::string("cannot be examined") : Unfit(st);
  // The descriptor goes to the caller, who must close it; no lock has been taken on it yet.
  if (why.empty()) return fd;
  close(fd);
  error = path + " " + why;
  return -1;
}

}  // namespace ziq
