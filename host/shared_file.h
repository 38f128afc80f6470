// Shared files: exclusive byte-range locks taken by polling with waits,
// positioned reads and writes with retries, a size refresh when another node
// has grown the file, one failure report, and the report of the last error at
// the end of the program.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <sys/types.h>

#include "terminal/terminal.h"

namespace ziq {

// The operating system's byte-range lock service (open-file-description locks
// on Linux), behind an interface so tests can make it fail. Answers 0 or a
// code: 1 no lock support, 6 bad handle, 36 no lock resources, 33 range held.
class LockService {
 public:
  // The answer of a service that cannot wait for a range by itself.
  static constexpr int kCannotWait = -1;
  // The file under the handle is gone for this machine (a network file
  // system's stale handle, or its server out of reach): open it again.
  static constexpr int kStaleFile = -2;

  virtual ~LockService() = default;
  virtual int Lock(int fd, uint32_t offset, uint32_t length) = 0;
  virtual int Unlock(int fd, uint32_t offset, uint32_t length) = 0;
  // Waits up to waitMillis for a range held elsewhere and takes it the moment
  // it is released: 0 once taken, 33 when the time ran out, or a code as Lock.
  // A service without such a wait answers kCannotWait, and the retry between
  // attempts is then a plain delay.
  virtual int LockWithin(int fd, uint32_t offset, uint32_t length, int waitMillis) {
    (void)fd, (void)offset, (void)length, (void)waitMillis;
    return kCannotWait;
  }
};
LockService& SystemLockService();

// Positioned reads and writes (pread and pwrite), behind an interface so tests
// can make them fail as a network file system does. Each answers as its
// system call: bytes moved, or -1 with errno set.
class TransferService {
 public:
  virtual ~TransferService() = default;
  virtual ssize_t Read(int fd, void* buffer, size_t count, off_t offset);
  virtual ssize_t Write(int fd, const void* buffer, size_t count, off_t offset);
};
TransferService& SystemTransfers();

// State of the shared-file layer for the program run.
struct ShareState {
  bool multiNodeLocking = false;
  int lastShareError = 0;
  Terminal* terminal = nullptr;       // for the delays and report lines
  LockService* locks = nullptr;       // SystemLockService() unless a test replaces it
  TransferService* transfers = nullptr;  // SystemTransfers() unless a test replaces it
};

// An open file of this layer. Every file is opened read/write, sharing allowed.
struct SharedFile {
  int fd = -1;
  bool open = false;
  std::string name;  // absolute, as opened
  std::array<uint8_t, 12> header{};
  uint16_t recordSize = 0;
  uint32_t dataStart = 0;
};

// Start-up: lastShareError 0, locking off, the end-of-program report registered.
void StartSharedFiles(ShareState& s, Terminal& t);

// Opens an existing file by name (letter case ignored) without reading a header.
// On failure the error code goes to lastShareError and false is returned.
bool OpenPlainShared(ShareState& s, SharedFile& f, const std::string& path, bool create);
void ClosePlainShared(SharedFile& f);

int ShareLock(ShareState& s, SharedFile& f, uint32_t offset, uint32_t length);
int ShareUnlock(ShareState& s, SharedFile& f, uint32_t offset, uint32_t length);
// Return only on success; a failure ends the program with the READ/WRITE report.
void ReadShared(ShareState& s, SharedFile& f, uint8_t* buffer, uint32_t offset, uint16_t count);
void WriteShared(ShareState& s, SharedFile& f, const uint8_t* buffer, uint32_t offset,
                 uint16_t count);
// Lengthens the file to at least size with zeros, never writing over what
// is in it (another node may be writing into the new part already); returns
// only on success, like WriteShared.
void ExtendShared(ShareState& s, SharedFile& f, uint32_t size);
void RefreshFileSize(ShareState& s, SharedFile& f);
uint32_t SharedFileSize(SharedFile& f);
// Opens a file with a 12-byte header (record size, data start).
bool OpenSharedFile(ShareState& s, SharedFile& f, const std::string& path);
void CloseSharedFile(SharedFile& f);
// The buffer holds recordSize bytes. A file that is not open ends the program
// with the READ report for code 103, a record that cannot be there (record 0)
// with the one for code 100.
void ReadSharedRecord(ShareState& s, SharedFile& f, uint32_t recordNumber, uint8_t* buffer);
// Prints "<OP> Error <code> on file <name>"; ends the program for READ and WRITE.
void ReportShareError(ShareState& s, SharedFile& f, const std::string& operation, int code);

// One plain line to the console (not colour-coded), also to ReportLine when
// not blank; to stderr alone when no caller is attached. Used by this layer's
// and the host files' fatal reports.
void WriteReportLine(ShareState& s, const std::string& line);
// The end-of-program report: "I/O Error Code = N" and the advice for codes 4
// and 100, when lastShareError is not 0. StartSharedFiles registers it.
void ShowShareErrorReport(ShareState& s);

}  // namespace ziq
