// The file operations under the spool files: an append that never meets a
// file its owner is taking over, and the owner's take-over itself.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <time.h>

#include <string>

namespace ziq {

// The calls of an append and a take-over that a network file system can
// answer with a stale handle or a vanished name, behind an interface so
// tests can make them fail. Each returns what the system call returns and
// leaves errno set.
class SpoolCalls {
 public:
  virtual ~SpoolCalls() = default;
  virtual int Open(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
  virtual int Lock(int fd, struct flock& lock) { return fcntl(fd, F_OFD_SETLK, &lock); }
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual ssize_t Read(int fd, void* data, size_t size);
  virtual int Rename(const char* from, const char* to);
};
SpoolCalls& SystemSpoolCalls();

// The spool folder is shared by every node, so a name may hold anything a
// local user put there. Only a plain file is ever used: a link is never
// followed, a FIFO never waited on, a folder never written into. An existing
// file is found whatever the letter case of its name (exact name first).

// AppendToSpool's answer when the name holds something that is no plain file.
constexpr int kSpoolNotAFile = -2;

// Appends text to the file at path, creating it when missing and never
// emptying it. Returns 0, kSpoolNotAFile, or the run-time error number of
// the failure.
int AppendToSpool(const std::string& path, const std::string& text,
                  SpoolCalls& calls = SystemSpoolCalls());

// What the owner learned at its last listing of the spool folder for another
// spelling of its file's name. While the folder is unchanged since a listing
// it holds no new spelling, so the polls of a quiet door list nothing. A
// listing made while the folder's last change was very recent is not relied
// on: a change within the same tick of the file system's clock leaves the
// folder's time as it was.
struct SpoolFolderListing {
  std::string name;   // the name it was listed for
  std::string found;  // the spelling the folder holds, "" when none
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};  // the folder's modification time at the listing
  bool settled = false;
};

// Takes the whole file at path away from its writers: renames it to
// privatePath, waits until an append that began before the rename has
// finished, reads it and removes it. What is no plain file is removed unread.
// While the file system's server is out of reach the file is left where it
// is (content empty), for the next poll to take.
// When privatePath is blocked by something that cannot be removed, the file
// is read and removed in place under the writers' lock instead. Returns 0
// (content empty when there was no file) or the run-time error number of a
// failed open or read.
// With a listing, the folder is listed for another spelling only when it has
// changed since the listing's time.
int TakeOverSpool(const std::string& path, const std::string& privatePath, std::string& content,
                  SpoolCalls& calls = SystemSpoolCalls(), SpoolFolderListing* listing = nullptr);

// Removes whatever is at the name (a file, a link, a FIFO, an empty folder)
// without following it; a folder that is not empty stays.
void ClearSpoolEntry(const std::string& path);

}  // namespace ziq
