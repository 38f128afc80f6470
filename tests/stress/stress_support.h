// Helpers of the stress, fault and hostile-caller tests: callers' screens read
// line by line (scrolled-off rows included), many doors pumped together.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/records.h"
#include "tests/support/door_harness.h"

namespace ziq::test {

// Every row the caller has seen: those scrolled off, then the screen's own.
inline std::vector<std::string> SeenLines(DoorProcess& door) {
  std::vector<std::string> lines = door.Screen().History();
  for (int row = 1; row <= door.Screen().Rows(); ++row) lines.push_back(door.Screen().Row(row));
  return lines;
}

inline size_t CountIn(const std::string& text, std::string_view needle) {
  size_t count = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++count;
  }
  return count;
}

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline NodeRecord NodeOf(const TestBbs& bbs, int n) {
  std::string bytes = ReadWhole(bbs.DataDir() + "/NODES.SL2");
  NodeRecord r;
  for (size_t i = 0; i < NodeRecord::kSize && n * NodeRecord::kSize + i < bytes.size(); ++i) {
    r.bytes[i] = static_cast<uint8_t>(bytes[n * NodeRecord::kSize + i]);
  }
  return r;
}

// Reads from every door for the time, so that none blocks on its output.
inline void PumpAll(std::vector<std::unique_ptr<DoorProcess>>& doors, int millis) {
  for (int spent = 0; spent < millis; spent += 10) {
    for (auto& d : doors) d->Pump(10 / static_cast<int>(doors.size()) + 1);
  }
}

inline std::vector<std::string> UserArgs(int nodes) {
  static const char* kNames[] = {"ALICE", "BOB", "CAROL", "DAVE", "ERIN", "FRANK", "GRACE", "HEIDI"};
  std::vector<std::string> args = {"--nodes", std::to_string(nodes)};
  for (int n = 1; n <= nodes; ++n) {
    args.push_back("--user");
    args.push_back(std::to_string(n) + "=" + kNames[(n - 1) % 8]);
  }
  return args;
}

inline std::string NameOf(int node) {
  static const char* kNames[] = {"ALICE", "BOB", "CAROL", "DAVE", "ERIN", "FRANK", "GRACE", "HEIDI"};
  return kNames[(node - 1) % 8];
}

}  // namespace ziq::test
