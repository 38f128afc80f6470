// The file operations under the spool files: an append that never meets a
// file its owner is taking over, and the owner's take-over itself, both on
// names relative to the spool folder held open.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <time.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ziq {

// The calls of an append and a take-over that a network file system can
// answer with a stale handle or a vanished name, behind an interface so
// tests can make them fail. Each returns what the system call returns and
// leaves errno set.
class SpoolCalls {
 public:
  virtual ~SpoolCalls() = default;
  virtual int OpenAt(int folder, const char* name, int flags, mode_t mode) {
    return openat(folder, name, flags, mode);
  }
  virtual int Lock(int fd, struct flock& lock) { return fcntl(fd, F_OFD_SETLK, &lock); }
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual ssize_t Read(int fd, void* data, size_t size, off_t offset);
  virtual int RenameAt(int folder, const char* from, const char* to);
};
SpoolCalls& SystemSpoolCalls();

// The spool folder is shared by every node, so a name may hold anything a
// local user put there. Only a plain file is ever used: a link is never
// followed, a FIFO never waited on, a folder never written into. An existing
// file is found whatever the letter case of its name (exact name first).
//
// The folder is opened once (its path found whatever the letter case of its
// parts) and every spool file reached by its name relative to it. Another
// spelling of a name is looked up in a listing of the folder, which is made
// again only when the folder has changed since: a sender lists it at most
// once per pass over its recipients. The owner, who always finds its own
// file under the exact name first, looks at the folder at most once a
// second: a file that another program made in another spelling is taken a
// second later at most, and a quiet owner looks at nothing in between.
// The folder held is the one its path leads to: a sender looks at the path
// once per pass, the owner once a second. A listing made while the folder's last change was very recent is not relied
// on beyond that: a change within the same tick of the file system's clock
// leaves the folder's time as it was.
class SpoolFolder {
 public:
  explicit SpoolFolder(std::string path = ".");
  SpoolFolder(const SpoolFolder&) = delete;
  SpoolFolder& operator=(const SpoolFolder&) = delete;
  ~SpoolFolder();

  const std::string& Path() const { return path_; }
  // Goes on with the folder at path (the same one unless path differs).
  void Use(const std::string& path);
  // The same for the folder of the spool files whose names begin with prefix
  // (the door's spool folder parameter).
  void UseForPrefix(const std::string& prefix);
  // The folder's descriptor, opened on first use; -1 (errno set) when it
  // cannot be opened.
  int Descriptor();
  // Opens the folder again by its path, for a folder removed and made anew.
  void Reopen();
  // A sender's new pass over its recipients: the next lookup may list the
  // folder again, and the folder is opened anew when its path now leads
  // elsewhere.
  void NewPass();
  // The spelling under which a sender finds the file of this name: an
  // existing one in another letter case, else the name itself.
  std::string SenderSpelling(const std::string& name);
  // Another spelling of the owner's own file name that the folder holds, ""
  // when none; asked when the exact name holds nothing.
  std::string OwnerSpelling(const std::string& name);

 private:
  // Lists the folder unless it is unchanged since a listing that could be
  // relied on; false when it cannot be looked at.
  bool ListWhenChanged();
  // Opens the folder anew when its path leads to another folder than the
  // one held (a folder made anew, a file system mounted on it or taken
  // away), so that every door goes where the path goes.
  void FollowPath();
  std::string OtherSpelling(const std::string& name) const;

  std::string path_;
  std::string prefix_;  // what UseForPrefix was last given
  bool prefixed_ = false;
  int fd_ = -1;
  std::vector<std::string> names_;  // at the last listing
  unsigned listings_ = 0;
  // The owner's last question and the listing's answer.
  std::string ownerAsked_;
  std::string ownerFound_;
  unsigned ownerListing_ = 0;
  bool listed_ = false;
  bool settled_ = false;
  bool passListed_ = false;
  timespec changed_{};  // the folder's modification time at the listing
  timespec ownerLooked_{};  // when the owner last had the listing brought up to date
  dev_t device_ = 0;        // of the folder held
  ino_t inode_ = 0;
};

// Splits a spool file's path into its folder and its name.
struct SpoolPath {
  std::string folder;
  std::string name;
};
SpoolPath SplitSpoolPath(const std::string& path);

// AppendToSpool's answer when the name holds something that is no plain file.
constexpr int kSpoolNotAFile = -2;

// Appends text to the file of that name in the folder, creating it when
// missing and never emptying it. Returns 0, kSpoolNotAFile, or the run-time
// error number of the failure.
int AppendToSpool(SpoolFolder& folder, const std::string& name, const std::string& text,
                  SpoolCalls& calls = SystemSpoolCalls());
// The same for a file given by its path, for tools and tests.
int AppendToSpool(const std::string& path, const std::string& text, SpoolCalls& calls = SystemSpoolCalls());

// At most this much of a spool file is read at a time, whatever the file
// holds.
constexpr size_t kSpoolPieceBytes = 32 * 1024;

// The owner's spool file taken over and not yet read to its end. Until it
// is, the file stays under the private name and nothing newer is taken over,
// so that a door stopped between two pieces leaves on disk every line it has
// not shown.
class TakenSpool {
 public:
  TakenSpool() = default;
  TakenSpool(const TakenSpool&) = delete;
  TakenSpool& operator=(const TakenSpool&) = delete;
  ~TakenSpool() { Close(); }
  // True while a file taken over has bytes left to read.
  bool Pending() const { return fd_ >= 0; }
  // The piece read last (one buffer, used again for every piece).
  std::string_view Piece() const { return {buffer_.get(), got_}; }
  // Forgets the file (it stays on disk).
  void Close();

 private:
  friend int TakeSpoolPiece(SpoolFolder&, const std::string&, const std::string&, TakenSpool&, SpoolCalls&);
  int fd_ = -1;
  off_t offset_ = 0;
  bool locked_ = false;  // the lock taken after the rename is still held
  // Made on first use and never filled beforehand, so that only the part a
  // read fills takes memory.
  std::unique_ptr<char[]> buffer_;
  size_t got_ = 0;
};

// Takes over the owner's file of that name (renaming it to privateName,
// waiting until an append that began before the rename has finished) unless
// one taken over before still has bytes left, and reads the next piece of
// it, at most kSpoolPieceBytes, into the taken spool's piece. A file read to
// its end is removed; what is no plain file is removed unread. While the
// file system's server is out of reach the file is left where it is, for
// the next poll to take. When privateName is blocked by something that
// cannot be removed, the file's first piece is read under the writers' lock
// and the file removed in place. Returns 0 (the piece empty when there was
// nothing) or the run-time error number of a failed open or read.
int TakeSpoolPiece(SpoolFolder& folder, const std::string& name, const std::string& privateName,
                   TakenSpool& taken, SpoolCalls& calls = SystemSpoolCalls());
// Takes over the file at path and reads all of it, for tools and tests.
int TakeOverSpool(const std::string& path, const std::string& privatePath, std::string& content,
                  SpoolCalls& calls = SystemSpoolCalls());

// Cuts the pieces of one spool file into lines: a line ends at LF (a CR
// before it is dropped) or at the end of the file, and is cut to 255
// characters; whatever a line holds beyond that is passed over unkept.
class SpoolLineCutter {
 public:
  static constexpr size_t kLineLimit = 255;
  // Appends the lines the piece completes; at the file's end also the last
  // line when it has no line end.
  void Cut(std::string_view piece, bool fileEnds, std::vector<std::string>& lines);

 private:
  std::string line_;     // the start of a line the last piece ended in
  bool overlong_ = false;  // that line holds more than line_ keeps
};

// Removes whatever is at the name (a file, a link, a FIFO, an empty folder)
// without following it; a folder that is not empty stays.
void ClearSpoolEntry(const std::string& path);

}  // namespace ziq
