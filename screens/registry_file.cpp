/*
 * Moves whole fixed-size records between a file and memory, addressed by record number. Open must
 * succeed before Read or Write. Both pass an explicit position with each transfer and repeat until
 * the full record is done, so neither depends on where an earlier call stopped.
 */
#include "screens/registry_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/file_names.h"
#include "terminal/program_exit.h"

namespace ziq {
namespace {

constexpr int kShortRead = 100;
constexpr int kWriteFailure = 101;
constexpr int kNotOpen = 103;

off_t RecordPosition(uint32_t recordNumber) {
  // Widened before multiplying, so the product is not computed in 32 bits.
  return static_cast<off_t>(recordNumber) * static_cast<off_t>(kRegistryRecordSize);
}

}  // namespace

RegistryFile::~RegistryFile() { Close(); }

bool RegistryFile::Open(const std::string& path) {
  // An object opened twice would otherwise leak the first descriptor.
  Close();
  std::string found = FindFileNoCase(path);
  name_ = AbsolutePath(found);
  fd_ = open(found.c_str(), O_RDWR | O_CLOEXEC);
  return fd_ >= 0;
}

void RegistryFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void RegistryFile::Read(uint32_t recordNumber, RegistryBytes& bytes) {
  if (fd_ < 0) RunTimeError(kNotOpen, name_);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pread(fd_, bytes.data() + done, bytes.size() - done,
                      RecordPosition(recordNumber) + static_cast<off_t>(done));
    // Tested before the general failure, because an interrupted call also returns a negative count
    // but only needs repeating.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RunTimeError(kShortRead, name_);
    done += static_cast<size_t>(n);
  }
}

void RegistryFile::Write(uint32_t recordNumber, const RegistryBytes& bytes) {
  if (fd_ < 0) RunTimeError(kNotOpen, name_);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                       RecordPosition(recordNumber) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RunTimeError(kWriteFailure, name_);
    done += static_cast<size_t>(n);
  }
}

}  // namespace ziq
