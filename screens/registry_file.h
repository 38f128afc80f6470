// REGISTRY.DAT opened for one operation: whole records read and written at
// their positions. A read or write that fails after the open ends the program
// with the run-time I/O error; a record that is not there is a short read.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/registry_records.h"

namespace ziq {

using RegistryBytes = std::array<uint8_t, kRegistryRecordSize>;

class RegistryFile {
 public:
  RegistryFile() = default;
  ~RegistryFile();
  RegistryFile(const RegistryFile&) = delete;
  RegistryFile& operator=(const RegistryFile&) = delete;

  // Opens path (found whatever its letter case) for reading and writing; an
  // existing file only, so a missing database is never created here.
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  void Read(uint32_t recordNumber, RegistryBytes& bytes);
  void Write(uint32_t recordNumber, const RegistryBytes& bytes);
  const std::string& Name() const { return name_; }  // absolute

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace ziq
