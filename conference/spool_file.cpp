#include "conference/spool_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "terminal/file_names.h"

namespace ziq {
namespace {

// How writers and the owner agree: a writer appends only while it holds a
// write lock on the whole file and after checking that the name still leads
// to the file it opened; the owner renames the file away first and then takes
// the same lock once. An append that checked the name before the rename
// therefore finishes before the owner reads, and one that checks after the
// rename sees another file under the name (or none) and opens again. No line
// is lost and none is read twice. Once it has had the lock, the owner may
// read the file it renamed at its own pace: no writer adds to it any more.

constexpr long kLockPauseNanos = 1'000'000L;
constexpr int kLockAttempts = 3000;  // about three seconds, then go on unlocked
constexpr int kReopenAttempts = 300;
constexpr int kQuickReopens = 10;
constexpr long kReopenPauseNanos = 10'000'000L;
// A server out of reach is waited for about a minute, as shared-file reads are.
constexpr int kServerPauses = 600;
constexpr long kServerPauseNanos = 100'000'000L;
// A call that found the file taken over from under it: open the name again.
constexpr int kTakenOver = -1;

// On a network file system the file behind a name can change between two
// calls of one node: a stale handle, a name that vanished on its way, or a
// creating open that lost the race with another machine's.
bool TakenOver(int error) { return error == ESTALE || error == ENOENT || error == EEXIST; }

// A handle that a reconnect to the server left bad is as good as taken over.
bool HandleLost(int error) { return error == ESTALE || error == ENOENT || error == EBADFD; }

// A network folder whose server is gone for the moment (a brick restarting).
bool ServerOutOfReach(int error) { return error == ENOTCONN; }

// A creating open answered so can only mean that the folder itself was
// removed (and perhaps made anew) or went stale.
bool FolderLost(int error) { return error == ENOENT || error == ESTALE; }

void Nap(long nanos) {
  timespec pause{0, nanos};
  nanosleep(&pause, nullptr);
}

void PauseForServer() { Nap(kServerPauseNanos); }

int OpenErrorNumber(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    default:
      return 5;
  }
}

// A client that keeps a name's old file at hand for a while opens it again
// at once: after a few quick reopens each one waits a little, for about
// three seconds in all.
void PauseBeforeReopen(int attempt) {
  if (attempt >= kQuickReopens) Nap(kReopenPauseNanos);
}

void PauseBriefly() { Nap(kLockPauseNanos); }

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// Bounded: a process that stopped while holding the lock must not stop the
// others for good. Without the lock the old unguarded behaviour remains.
// 0 locked, 1 going on unlocked, or kTakenOver.
int LockWholeFile(SpoolCalls& calls, int fd) {
  struct flock lock = WholeFile(F_WRLCK);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (calls.Lock(fd, lock) == 0) return 0;
    if (HandleLost(errno)) return kTakenOver;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return 1;
    PauseBriefly();
  }
  return 1;
}

void Unlock(SpoolCalls& calls, int fd) {
  struct flock lock = WholeFile(F_UNLCK);
  calls.Lock(fd, lock);
}

bool StillNamed(const struct stat& opened, int folder, const std::string& name) {
  struct stat named {};
  if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// 0, 101, or kTakenOver when the file went away before any byte landed;
// written tells how much did land.
int WriteAll(SpoolCalls& calls, int fd, const std::string& text, size_t& written) {
  written = 0;
  while (written < text.size()) {
    ssize_t n = calls.Write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && written == 0 && HandleLost(errno)) return kTakenOver;
    if (n <= 0) return 101;
    written += static_cast<size_t>(n);
  }
  return 0;
}

// A line that does not fit (disk full) is taken back whole, so that the
// lines stored before it are all the reader finds.
void TakeBack(int fd, size_t written) {
  struct stat now {};
  if (written == 0 || fstat(fd, &now) != 0 || now.st_size < static_cast<off_t>(written)) return;
  [[maybe_unused]] int ignored = ftruncate(fd, now.st_size - static_cast<off_t>(written));
}

// Up to kSpoolPieceBytes from offset on into buffer: 0 with got bytes
// (fewer only at the end of the file, which ended tells), 100, or
// kTakenOver. A plain file gives less than asked only at its end, and once
// the owner has had the lock after its rename no writer adds to the file:
// a short read is the end for good.
int ReadPiece(SpoolCalls& calls, int fd, off_t offset, std::unique_ptr<char[]>& buffer, size_t& got,
              bool& ended) {
  if (buffer == nullptr) buffer = std::make_unique_for_overwrite<char[]>(kSpoolPieceBytes);
  got = 0;
  ended = false;
  while (got < kSpoolPieceBytes && !ended) {
    const size_t wanted = kSpoolPieceBytes - got;
    ssize_t n = calls.Read(fd, buffer.get() + got, wanted, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      got = 0;
      return HandleLost(errno) ? kTakenOver : 100;
    }
    got += static_cast<size_t>(n);
    ended = static_cast<size_t>(n) < wanted;
  }
  return 0;
}

// Opened without following a link and without waiting for a FIFO's other
// end; kept only when it is a plain file.
constexpr int kSpoolOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool NotAFileError(int error) {
  return error == ELOOP || error == EISDIR || error == ENXIO || error == ENODEV ||
         error == EOPNOTSUPP || error == EWOULDBLOCK;
}

bool IsPlainFile(int fd, struct stat& st) { return fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

// Removes what stands under the name in the folder, as ClearSpoolEntry does.
void ClearEntryAt(int folder, const std::string& name) {
  if (unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return;
  if (errno == EISDIR || errno == EPERM) unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

enum class Opened { File, NotAFile, Failed };

// The owner's own file, renamed a moment ago, opened and locked once: a
// stale answer from the file system is asked again. What is no plain file
// counts as opened, and empty.
Opened OpenPrivateFile(SpoolCalls& calls, SpoolFolder& folder, const std::string& privateName, int& fd,
                       int& result) {
  result = 0;
  int serverPauses = 0;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    fd = calls.OpenAt(folder.Descriptor(), privateName.c_str(), O_RDWR | kSpoolOpenFlags, 0);
    if (fd < 0 && NotAFileError(errno)) return Opened::NotAFile;
    // The lines are under the private name now: they are read once the
    // server answers again, or the failure is reported.
    if (fd < 0 && ServerOutOfReach(errno) && serverPauses++ < kServerPauses) {
      PauseForServer();
      --attempt;
      continue;
    }
    if (fd < 0) {
      result = OpenErrorNumber(errno);
      if (!TakenOver(errno)) return Opened::Failed;
      PauseBriefly();
      continue;
    }
    struct stat st {};
    if (!IsPlainFile(fd, st)) {
      close(fd);
      fd = -1;
      return Opened::NotAFile;
    }
    if (LockWholeFile(calls, fd) != kTakenOver) return Opened::File;
    close(fd);
    fd = -1;
    result = 100;
  }
  return Opened::Failed;
}

// Without the rename: under the writers' lock, read the file's first piece
// and remove the name, so that an append waiting for the lock finds the name
// gone and opens the next file. Only a hostile entry under the private name
// leads here; what lies beyond the first piece is not kept.
int TakeOverInPlace(SpoolCalls& calls, SpoolFolder& folder, const std::string& name,
                    std::unique_ptr<char[]>& buffer, size_t& got) {
  int fd = calls.OpenAt(folder.Descriptor(), name.c_str(), O_RDWR | kSpoolOpenFlags, 0);
  if (fd < 0) {
    const bool later = TakenOver(errno) || NotAFileError(errno) || ServerOutOfReach(errno);
    return later ? 0 : OpenErrorNumber(errno);
  }
  int result = 0;
  struct stat st {};
  if (IsPlainFile(fd, st)) {
    result = LockWholeFile(calls, fd);
    bool ended = false;
    if (result != kTakenOver) result = ReadPiece(calls, fd, 0, buffer, got, ended);
    if (result == 0) unlinkat(folder.Descriptor(), name.c_str(), 0);
    if (result == kTakenOver) {  // asked again at the next poll
      got = 0;
      result = 0;
    }
  }
  close(fd);
  return result;
}

// The rename that takes the owner's file away from its writers: 1 renamed,
// 0 nothing to take (or not now), or the in-place take-over's answer + 2.
int RenameOwnFile(SpoolCalls& calls, SpoolFolder& folder, const std::string& name,
                  const std::string& privateName, std::unique_ptr<char[]>& buffer, size_t& got,
                  int& inPlaceResult) {
  // Whether there is anything is asked by a look at the name, which takes
  // no lock: a rename takes the folder's, which every other door and every
  // sender wants as well.
  std::string from = name;
  struct stat st {};
  if (fstatat(folder.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    from = folder.OwnerSpelling(name);
    if (from.empty()) return 0;
  }
  if (calls.RenameAt(folder.Descriptor(), from.c_str(), privateName.c_str()) == 0) return 1;
  if (errno == ENOENT || ServerOutOfReach(errno)) return 0;
  ClearEntryAt(folder.Descriptor(), privateName);  // something left under the private name
  if (calls.RenameAt(folder.Descriptor(), from.c_str(), privateName.c_str()) == 0) return 1;
  if (errno == ENOENT || ServerOutOfReach(errno)) return 0;
  inPlaceResult = TakeOverInPlace(calls, folder, from, buffer, got);
  return 2;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A folder changed more than a second ago cannot change again unseen.
constexpr time_t kSettledSeconds = 1;

// How often a quiet owner looks at its folder for another spelling.
constexpr double kOwnerLookSeconds = 1.0;

bool Settled(const timespec& changed) {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - changed.tv_sec > kSettledSeconds;
}

}  // namespace

SpoolPath SplitSpoolPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

SpoolFolder::SpoolFolder(std::string path) : path_(path.empty() ? "." : std::move(path)) {}

SpoolFolder::~SpoolFolder() {
  if (fd_ >= 0) close(fd_);
}

void SpoolFolder::Use(const std::string& path) {
  const std::string wanted = path.empty() ? "." : path;
  if (wanted == path_) return;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_ = wanted;
  listed_ = false;
  passListed_ = false;
}

void SpoolFolder::UseForPrefix(const std::string& prefix) {
  if (prefixed_ && prefix == prefix_) return;
  Use(SplitSpoolPath(prefix + "n").folder);
  prefix_ = prefix;
  prefixed_ = true;
}

int SpoolFolder::Descriptor() {
  if (fd_ < 0) {
    fd_ = open(FindFileNoCase(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    listed_ = false;
    struct stat st {};
    if (fd_ >= 0 && fstat(fd_, &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
  }
  return fd_;
}

void SpoolFolder::FollowPath() {
  if (fd_ < 0) return;  // opened by path at the next use anyway
  struct stat st {};
  const bool same = (stat(path_.c_str(), &st) == 0 || stat(FindFileNoCase(path_).c_str(), &st) == 0) &&
                    st.st_dev == device_ && st.st_ino == inode_;
  if (!same) Reopen();
}

void SpoolFolder::NewPass() {
  passListed_ = false;
  FollowPath();
}

void SpoolFolder::Reopen() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  Descriptor();
}

bool SpoolFolder::ListWhenChanged() {
  struct stat st {};
  if (Descriptor() < 0 || fstat(fd_, &st) != 0) return false;
  if (st.st_nlink == 0) {  // removed: the folder of that path now, if any
    Reopen();
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  }
  if (listed_ && settled_ && SameTime(changed_, st.st_mtim)) return true;
  names_.clear();
  if (lseek(fd_, 0, SEEK_SET) != 0) return false;
  alignas(dirent64) char buffer[32 * 1024];
  for (;;) {
    ssize_t n = getdents64(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + offsetof(dirent64, d_reclen), sizeof length);
      names_.emplace_back(buffer + at + offsetof(dirent64, d_name));
      at += length;
    }
  }
  listed_ = true;
  ++listings_;
  changed_ = st.st_mtim;
  settled_ = Settled(st.st_mtim);
  return true;
}

std::string SpoolFolder::OtherSpelling(const std::string& name) const {
  std::string other;
  for (const std::string& n : names_) {
    if (n == name) return "";
    if (other.empty() && strcasecmp(n.c_str(), name.c_str()) == 0) other = n;
  }
  return other;
}

std::string SpoolFolder::SenderSpelling(const std::string& name) {
  if (!passListed_) {
    ListWhenChanged();  // a folder that cannot be listed leaves the name as given
    passListed_ = true;
  }
  std::string other = OtherSpelling(name);
  return other.empty() ? name : other;
}

std::string SpoolFolder::OwnerSpelling(const std::string& name) {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double since = static_cast<double>(now.tv_sec - ownerLooked_.tv_sec) +
                       static_cast<double>(now.tv_nsec - ownerLooked_.tv_nsec) / 1e9;
  if (!listed_ || since >= kOwnerLookSeconds) {
    ownerLooked_ = now;
    FollowPath();
    if (!ListWhenChanged()) return "";
  }
  if (ownerListing_ != listings_ || ownerAsked_ != name) {
    ownerAsked_ = name;
    ownerFound_ = OtherSpelling(name);
    ownerListing_ = listings_;
  }
  return ownerFound_;
}

void ClearSpoolEntry(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return;
  if (errno == EISDIR || errno == EPERM) rmdir(path.c_str());
}

ssize_t SpoolCalls::Write(int fd, const void* data, size_t size) { return write(fd, data, size); }
ssize_t SpoolCalls::Read(int fd, void* data, size_t size, off_t offset) { return pread(fd, data, size, offset); }
int SpoolCalls::RenameAt(int folder, const char* from, const char* to) { return renameat(folder, from, folder, to); }

SpoolCalls& SystemSpoolCalls() {
  static SpoolCalls calls;
  return calls;
}

int AppendToSpool(SpoolFolder& folder, const std::string& name, const std::string& text, SpoolCalls& calls) {
  const std::string spelling = folder.SenderSpelling(name);
  int serverPauses = 0;
  for (int attempt = 0;; ++attempt) {
    const bool mayReopen = attempt < kReopenAttempts;
    if (folder.Descriptor() < 0) return OpenErrorNumber(errno);
    int fd = calls.OpenAt(folder.Descriptor(), spelling.c_str(), O_WRONLY | O_APPEND | O_CREAT | kSpoolOpenFlags,
                          0666);
    if (fd < 0 && NotAFileError(errno)) return kSpoolNotAFile;
    if (fd < 0 && FolderLost(errno) && mayReopen) {
      folder.Reopen();
      continue;
    }
    if (fd < 0 && TakenOver(errno) && mayReopen) continue;
    if (fd < 0 && ServerOutOfReach(errno) && serverPauses++ < kServerPauses) {
      PauseForServer();
      --attempt;
      continue;
    }
    if (fd < 0) return OpenErrorNumber(errno);
    struct stat opened {};
    if (!IsPlainFile(fd, opened)) {
      close(fd);
      return kSpoolNotAFile;
    }
    if ((LockWholeFile(calls, fd) == kTakenOver || !StillNamed(opened, folder.Descriptor(), spelling)) &&
        mayReopen) {
      close(fd);
      PauseBeforeReopen(attempt);
      continue;
    }
    size_t written = 0;
    int result = WriteAll(calls, fd, text, written);
    if (result == kTakenOver && mayReopen) {
      close(fd);
      PauseBeforeReopen(attempt);
      continue;
    }
    if (result == kTakenOver) result = 101;
    if (result != 0) TakeBack(fd, written);  // the failure is reported all the same
    close(fd);
    return result;
  }
}

int AppendToSpool(const std::string& path, const std::string& text, SpoolCalls& calls) {
  SpoolPath parts = SplitSpoolPath(path);
  SpoolFolder folder(parts.folder);
  return AppendToSpool(folder, parts.name, text, calls);
}

void TakenSpool::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  offset_ = 0;
  locked_ = false;
}

int TakeSpoolPiece(SpoolFolder& folder, const std::string& name, const std::string& privateName,
                   TakenSpool& taken, SpoolCalls& calls) {
  taken.got_ = 0;
  if (!taken.Pending()) {
    if (folder.Descriptor() < 0) return 0;  // no folder, no lines; it is looked for again next time
    int inPlaceResult = 0;
    switch (RenameOwnFile(calls, folder, name, privateName, taken.buffer_, taken.got_, inPlaceResult)) {
      case 0:
        return 0;
      case 2:
        return inPlaceResult;
      default:
        break;
    }
    int result = 0;
    int fd = -1;
    Opened opened = OpenPrivateFile(calls, folder, privateName, fd, result);
    if (opened == Opened::NotAFile) ClearEntryAt(folder.Descriptor(), privateName);
    if (opened != Opened::File) return result;
    taken.fd_ = fd;
    taken.offset_ = 0;
    taken.locked_ = true;
  }
  for (int attempt = 0;; ++attempt) {
    bool ended = false;
    int result = ReadPiece(calls, taken.fd_, taken.offset_, taken.buffer_, taken.got_, ended);
    if (result == 0 && ended) {
      unlinkat(folder.Descriptor(), privateName.c_str(), 0);
      taken.Close();
      return 0;
    }
    if (result == 0) {
      taken.offset_ += static_cast<off_t>(taken.got_);
      // The rest is read at later polls: writers that opened the file before
      // the rename must not wait for those.
      if (taken.locked_) Unlock(calls, taken.fd_);
      taken.locked_ = false;
      return 0;
    }
    // A handle gone stale: the same file is opened again by its private
    // name and read on from where it was.
    int fd = -1;
    int openResult = 100;
    Opened opened = Opened::Failed;
    if (result == kTakenOver && attempt < kReopenAttempts) {
      opened = OpenPrivateFile(calls, folder, privateName, fd, openResult);
    }
    if (opened == Opened::File) {
      close(taken.fd_);
      taken.fd_ = fd;
      taken.locked_ = true;
      continue;
    }
    taken.Close();
    if (opened == Opened::NotAFile) ClearEntryAt(folder.Descriptor(), privateName);
    return result == kTakenOver ? (opened == Opened::NotAFile ? 0 : openResult) : result;
  }
}

int TakeOverSpool(const std::string& path, const std::string& privatePath, std::string& content,
                  SpoolCalls& calls) {
  content.clear();
  SpoolPath parts = SplitSpoolPath(path);
  SpoolFolder folder(parts.folder);
  TakenSpool taken;
  do {
    int result = TakeSpoolPiece(folder, parts.name, SplitSpoolPath(privatePath).name, taken, calls);
    if (result != 0) return result;
    content += taken.Piece();
  } while (taken.Pending());
  return 0;
}

void SpoolLineCutter::Cut(std::string_view piece, bool fileEnds, std::vector<std::string>& lines) {
  auto finish = [&] {
    if (!overlong_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.size() > kLineLimit) line_.resize(kLineLimit);
    lines.push_back(std::move(line_));
    line_.clear();
    overlong_ = false;
  };
  size_t start = 0;
  while (start < piece.size()) {
    size_t end = piece.find('\n', start);
    const size_t stop = end == std::string::npos ? piece.size() : end;
    // One character beyond the limit is kept, so that a CR there is seen.
    const size_t room = kLineLimit + 1 - std::min(line_.size(), kLineLimit + 1);
    line_.append(piece.substr(start, std::min(stop - start, room)));
    if (stop - start > room) overlong_ = true;
    if (end == std::string::npos) break;
    finish();
    start = end + 1;
  }
  if (fileEnds && !line_.empty()) finish();
}

}  // namespace ziq
