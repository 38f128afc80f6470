// Pieces the in-process benchmarks share: a caller who is always there and
// never types, and writing a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "terminal/connection.h"

namespace ziq::bench {

class QuietCaller : public Connection {
 public:
  void Write(std::string_view) override {}
  size_t ReadAvailable(uint8_t*, size_t) override { return 0; }
  bool WaitInput(int, const int*, size_t, bool* extraReady) override {
    if (extraReady != nullptr) *extraReady = false;
    return false;
  }
  bool Connected() override { return true; }
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace ziq::bench
