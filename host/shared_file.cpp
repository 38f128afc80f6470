#include "host/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "host/bytes.h"
#include "terminal/file_names.h"
#include "terminal/program_exit.h"

namespace ziq {
namespace {

constexpr int kShortRead = 100;
constexpr int kWriteFailure = 101;
constexpr int kNotOpen = 103;
constexpr int kAccessDenied = 5;
constexpr int kLockViolation = 33;
constexpr int kLockAttempts = 46;
constexpr int kTransferRetries = 120;
constexpr int16_t kRetryTicks = 9;
// A pass that met a stale handle: the file is opened again and the pass
// retried, like a range held elsewhere.
constexpr int kStalePass = -1;

// A missing file is 2, a missing directory on its way 3.
int OpenErrorCode(int error, const std::string& name) {
  switch (error) {
    case ENOENT: {
      std::error_code ec;
      std::filesystem::path parent = std::filesystem::path(name).parent_path();
      return parent.empty() || std::filesystem::is_directory(parent, ec) ? 2 : 3;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    default:  // EACCES, EPERM, EROFS, EISDIR, ...
      return kAccessDenied;
  }
}

int TransferErrorCode(int error, bool writing) {
  switch (error) {
    case ESTALE:
    case ENOTCONN:
    case EBADFD:
      return kStalePass;
    case EBADF:
      return kNotOpen;
    case EACCES:
    case EPERM:
      return kAccessDenied;
    default:
      return writing ? kWriteFailure : kShortRead;
  }
}

TransferService& Transfers(ShareState& s) {
  return s.transfers != nullptr ? *s.transfers : SystemTransfers();
}

// One pass of a positioned read: 0, 100 for fewer bytes than asked, or the
// code of the error.
int ReadPass(TransferService& io, const SharedFile& f, uint8_t* buffer, uint32_t offset,
             uint16_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = io.Read(f.fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return TransferErrorCode(errno, false);
    if (n == 0) return kShortRead;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int WritePass(TransferService& io, const SharedFile& f, const uint8_t* buffer, uint32_t offset,
              uint16_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = io.Write(f.fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return TransferErrorCode(errno, true);
    if (n == 0) return kWriteFailure;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// One pass of lengthening the file to size: the new part reads as zeros and
// nothing already in the file is written over, whoever wrote it a moment ago.
int ExtendPass(const SharedFile& f, uint32_t size) {
  struct stat st {};
  if (fstat(f.fd, &st) == 0 && st.st_size >= static_cast<off_t>(size)) return 0;
  if (fallocate(f.fd, 0, 0, static_cast<off_t>(size)) == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return TransferErrorCode(errno, true);
  // Without fallocate: setting the length adds zeros at the end; it would cut
  // the file only if another node grew it further between the two calls,
  // which nodes of one system, all of one node count, never do.
  if (fstat(f.fd, &st) == 0 && st.st_size >= static_cast<off_t>(size)) return 0;
  return ftruncate(f.fd, static_cast<off_t>(size)) == 0 ? 0 : TransferErrorCode(errno, true);
}

LockService& Locks(ShareState& s) { return s.locks != nullptr ? *s.locks : SystemLockService(); }

void Wait(ShareState& s, int16_t ticks) {
  if (s.terminal != nullptr) DelayTicks(*s.terminal, ticks);
}

[[noreturn]] void FatalLockReport(ShareState& s, int code) {
  WriteReportLine(s, "");
  switch (code) {
    case 1:
      WriteReportLine(s, "Share not detected.  Load SHARE.EXE or equivalent.");
      break;
    case 6:
      WriteReportLine(s, "Invalid file handle");
      break;
    default:
      WriteReportLine(s, "SHARE buffer overflow");
      break;
  }
  EndProgram(2);
}

bool FatalLockCode(int code) { return code == 1 || code == 6 || code == 36; }

// On a network file system a handle goes stale when the server replaced or
// lost the file, every call on it fails while the server is out of reach,
// and a reconnect can leave it bad for good. The name is opened again onto
// the same descriptor number; while that fails the old handle stays and the
// caller's retries wait it out.
void ReopenShared(SharedFile& f) {
  int fd = open(f.name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  if (fd != f.fd) {
    dup3(fd, f.fd, O_CLOEXEC);
    close(fd);
  }
}

// The pause after a refused lock: the lock service waits the 9 ticks for the
// range itself and ends the pause with the lock the moment the holder lets
// go; a service that cannot wait, or a delay method whose delays are zero,
// makes it a plain delay. True when the lock was taken during the pause.
bool WaitForRange(ShareState& s, SharedFile& f, uint32_t offset, uint32_t length) {
  int waitMillis = s.terminal != nullptr ? DelayMillis(*s.terminal, kRetryTicks) : 0;
  if (waitMillis > 0) {
    s.terminal->console.Flush();
    int code = Locks(s).LockWithin(f.fd, offset, length, waitMillis);
    if (code == 0) return true;
    if (FatalLockCode(code)) FatalLockReport(s, code);
    if (code != LockService::kCannotWait && code != LockService::kStaleFile) return false;
  }
  Wait(s, kRetryTicks);
  return false;
}

// Locking and unlocking poll the same way: a range held elsewhere is tried
// again after a pause of 9 ticks, up to 46 failed attempts; the caller goes on
// without the lock after that. A lock's pause ends early when the range is
// released.
// A stale handle is opened again and counts as a refused attempt.
template <typename Call, typename Pause>
int PollLockService(ShareState& s, SharedFile& f, Call call, Pause pause) {
  if (!s.multiNodeLocking) return 0;
  int code = 0;
  for (int attempts = 0; attempts < kLockAttempts;) {
    code = call();
    if (code == 0) return 0;
    if (FatalLockCode(code)) FatalLockReport(s, code);
    if (code == LockService::kStaleFile) {
      ReopenShared(f);
      Wait(s, kRetryTicks);
    } else if (pause()) {
      return 0;
    }
    ++attempts;
  }
  return code == LockService::kStaleFile ? kLockViolation : code;
}

// The retry rules shared by reads and writes: one size refresh after the first
// short pass, access-denied, lock-violation and stale handles (opened again)
// waited out up to 121 passes, anything else reported (which ends the
// program). A stale handle still failing is reported as the short read or
// write failure it amounts to.
template <typename Pass>
void TransferWithRetries(ShareState& s, SharedFile& f, const char* operation, Pass pass) {
  s.lastShareError = 0;
  int tries = 0;
  bool firstPass = true;
  for (;;) {
    int code = pass();
    s.lastShareError = code;
    if (code == 0) return;
    if (code == kShortRead && firstPass) {
      firstPass = false;
      RefreshFileSize(s, f);
      continue;
    }
    firstPass = false;
    const bool stale = code == kStalePass;
    if ((code == kAccessDenied || code == kLockViolation || stale) && tries < kTransferRetries) {
      if (stale) ReopenShared(f);
      Wait(s, kRetryTicks);
      ++tries;
      continue;
    }
    if (stale) code = std::string_view(operation) == "READ" ? kShortRead : kWriteFailure;
    s.lastShareError = code;
    ReportShareError(s, f, operation, code);
  }
}

}  // namespace

ssize_t TransferService::Read(int fd, void* buffer, size_t count, off_t offset) {
  return pread(fd, buffer, count, offset);
}

ssize_t TransferService::Write(int fd, const void* buffer, size_t count, off_t offset) {
  return pwrite(fd, buffer, count, offset);
}

TransferService& SystemTransfers() {
  static TransferService service;
  return service;
}

// Without a caller (ziqhost, tests) the console is nobody's screen: the line
// goes to stderr instead.
void WriteReportLine(ShareState& s, const std::string& line) {
  if (s.terminal == nullptr || s.terminal->connection == nullptr) {
    std::string text = line + "\n";
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
    return;
  }
  s.terminal->console.Write(line);
  s.terminal->console.LineEnd();
  s.terminal->console.Flush();
  if (!line.empty()) ReportLine(line);
}

void ShowShareErrorReport(ShareState& s) {
  if (s.lastShareError == 0) return;
  WriteReportLine(s, "I/O Error Code = " + std::to_string(s.lastShareError));
  if (s.lastShareError == 4) {
    WriteReportLine(s, "This error may be due to lack of file handles. Increase the FILES= statement");
    WriteReportLine(s, "in your CONFIG.SYS file, reboot your system and try again.");
    WriteReportLine(s, "");
  } else if (s.lastShareError == kShortRead) {
    WriteReportLine(s, "This error usually indicates that a data file is corrupt. If the error occured");
    WriteReportLine(s, "on a message subboard or file area, use the CONFIG program to repair the area.");
    WriteReportLine(s, "If it occured on the User or Alias file, run User/Balance. If you cannot");
    WriteReportLine(s, "resolve the problem, try restoring the affected files from your last backup.");
    WriteReportLine(s, "");
  }
  Wait(s, 4);
}

// Linux is never too old for byte-range locks, so the start-up has no
// operating-system version to check.
void StartSharedFiles(ShareState& s, Terminal& t) {
  s.lastShareError = 0;
  s.multiNodeLocking = false;
  s.terminal = &t;
  if (s.locks == nullptr) s.locks = &SystemLockService();
  RegisterExitHandler([&s] { ShowShareErrorReport(s); });
}

bool OpenPlainShared(ShareState& s, SharedFile& f, const std::string& path, bool create) {
  f.open = false;
  f.fd = -1;
  std::string name = FindFileNoCase(path);
  f.name = AbsolutePath(name);
  int flags = O_RDWR | O_CLOEXEC;
  // Never truncates: another node may have created the file a moment ago.
  if (create) flags |= O_CREAT;
  int fd = open(name.c_str(), flags, 0666);
  if (fd < 0) {
    s.lastShareError = OpenErrorCode(errno, name);
    return false;
  }
  s.lastShareError = 0;
  f.fd = fd;
  f.open = true;
  return true;
}

void ClosePlainShared(SharedFile& f) {
  if (f.fd >= 0) close(f.fd);
  f.fd = -1;
  f.open = false;
}

int ShareLock(ShareState& s, SharedFile& f, uint32_t offset, uint32_t length) {
  return PollLockService(
      s, f, [&] { return Locks(s).Lock(f.fd, offset, length); },
      [&] { return WaitForRange(s, f, offset, length); });
}

int ShareUnlock(ShareState& s, SharedFile& f, uint32_t offset, uint32_t length) {
  return PollLockService(
      s, f, [&] { return Locks(s).Unlock(f.fd, offset, length); },
      [&] {
        Wait(s, kRetryTicks);
        return false;
      });
}

void ReadShared(ShareState& s, SharedFile& f, uint8_t* buffer, uint32_t offset, uint16_t count) {
  TransferService& io = Transfers(s);
  TransferWithRetries(s, f, "READ", [&] { return ReadPass(io, f, buffer, offset, count); });
}

void WriteShared(ShareState& s, SharedFile& f, const uint8_t* buffer, uint32_t offset,
                 uint16_t count) {
  TransferService& io = Transfers(s);
  TransferWithRetries(s, f, "WRITE", [&] { return WritePass(io, f, buffer, offset, count); });
}

void ExtendShared(ShareState& s, SharedFile& f, uint32_t size) {
  TransferWithRetries(s, f, "WRITE", [&] { return ExtendPass(f, size); });
}

// Every descriptor sees the file's current length on Linux, so a record that
// another node appended is readable at once; what is left is to ask for the
// size again, which on network file systems also revalidates the cached one.
void RefreshFileSize(ShareState& s, SharedFile& f) {
  struct stat st {};
  if (fstat(f.fd, &st) != 0) s.lastShareError = TransferErrorCode(errno, false);
}

uint32_t SharedFileSize(SharedFile& f) {
  struct stat st {};
  if (fstat(f.fd, &st) != 0 || st.st_size < 0) return 0;
  if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) return UINT32_MAX;
  return static_cast<uint32_t>(st.st_size);
}

bool OpenSharedFile(ShareState& s, SharedFile& f, const std::string& path) {
  if (!OpenPlainShared(s, f, path, false)) return false;
  f.header.fill(0);
  f.recordSize = 0;
  f.dataStart = 0;
  ReadShared(s, f, f.header.data(), 0, static_cast<uint16_t>(f.header.size()));
  f.recordSize = Get16(&f.header[2]);
  f.dataStart = Get32(&f.header[4]);
  return true;
}

void CloseSharedFile(SharedFile& f) {
  if (f.open) ClosePlainShared(f);
}

// A file that never opened has no header to judge: its read is reported as
// not open. In an open file a record that cannot be there (record 0, a
// position beyond 32 bits) is reported as a short read. A record size of 0
// reads no bytes, which is no failure: the caller gets an empty record.
void ReadSharedRecord(ShareState& s, SharedFile& f, uint32_t recordNumber, uint8_t* buffer) {
  if (!f.open) {
    s.lastShareError = kNotOpen;
    ReportShareError(s, f, "READ", kNotOpen);
  }
  uint64_t position = static_cast<uint64_t>(f.dataStart) +
                      (static_cast<uint64_t>(recordNumber) - 1) * f.recordSize;
  if (recordNumber == 0 || position > UINT32_MAX) {
    s.lastShareError = kShortRead;
    ReportShareError(s, f, "READ", kShortRead);
  }
  ReadShared(s, f, buffer, static_cast<uint32_t>(position), f.recordSize);
}

void ReportShareError(ShareState& s, SharedFile& f, const std::string& operation, int code) {
  WriteReportLine(s, operation + " Error " + std::to_string(code) + " on file " + f.name);
  if (operation == "READ" || operation == "WRITE") EndProgram(2);
}

}  // namespace ziq
