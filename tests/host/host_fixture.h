// Small host systems written straight through the record code, and a terminal
// whose delays cost no real time, for the host layer's tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_files.h"
#include "host/records.h"
#include "terminal/terminal.h"
#include "tests/support/child_process.h"

namespace ziq::test {

// A clock whose tick count moves on by one at every reading, so DelayTicks
// ends after a few readings instead of real ticks.
class RacingClock : public Clock {
 public:
  uint16_t TicksSinceMidnight() override { return static_cast<uint16_t>(++ticks_); }
  uint8_t Hundredths() override { return static_cast<uint8_t>(++ticks_ % 100); }
  uint32_t MonotonicTicks() override { return ++ticks_; }
  HourMinute TimeOfDay() override { return {12, 0}; }

 private:
  uint32_t ticks_ = 0;
};

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/zhXXXXXX";
    path_ = mkdtemp(name) != nullptr ? name : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<uint8_t> ConfigBytes(int16_t ownNode, int16_t nodeCount, const std::string& dataDir,
                                        int16_t version = 200) {
  HostConfig c;
  c.SetOwnNode(ownNode);
  c.SetNodeCount(nodeCount);
  c.SetVersion(version);
  c.SetDataDir(dataDir);
  c.SetUserRecord(static_cast<uint32_t>(ownNode));
  c.SetDelayMethod(2);
  return std::vector<uint8_t>(c.bytes.begin(), c.bytes.end());
}

// DIR/nodeN/CONFIG.SL2 for every node, DIR/data/ with NODES.SL2 (one record per
// node), USER.SL2 and ALIAS.SL2 (header and one 256-byte record per node).
// CHAT.SL2 is left to the door, which creates it.
inline void MakeSystem(const std::string& dir, int16_t nodes) {
  std::filesystem::create_directories(dir + "/data");
  for (int16_t n = 1; n <= nodes; ++n) {
    std::string nodeDir = dir + "/node" + std::to_string(n);
    std::filesystem::create_directories(nodeDir);
    WriteBytes(nodeDir + "/CONFIG.SL2", ConfigBytes(n, nodes, dir + "/data/"));
  }
  std::vector<uint8_t> table((nodes + 1) * NodeRecord::kSize, 0);
  WriteBytes(dir + "/data/NODES.SL2", table);
  std::vector<uint8_t> users(12 + 256 * nodes, 0);
  users[2] = 0x00; users[3] = 0x01;  // record size 256
  users[4] = 12;                     // data start
  for (int16_t n = 1; n <= nodes; ++n) users[12 + 256 * (n - 1)] = static_cast<uint8_t>(n);
  WriteBytes(dir + "/data/USER.SL2", users);
  WriteBytes(dir + "/data/ALIAS.SL2", users);
}

// A terminal for host tests: no caller; delays end at once unless realClock.
struct HostTerminal {
  explicit HostTerminal(bool realClock = false) {
    terminal.clock = realClock ? &SystemClock() : &racing;
    terminal.delayMethod = 2;
    terminal.sliceMillis = realClock ? 55 : 0;
  }
  RacingClock racing;
  Terminal terminal;
};

// A host whose shared-file layer is wired by hand: StartHostFiles registers
// end-of-program handlers that would outlive a test's Host, so it is only
// called inside child processes.
inline void WireHost(Host& h, Terminal& t, const std::string& hostDir) {
  h.share.terminal = &t;
  h.share.locks = &SystemLockService();
  h.hostDir = hostDir;
}

// Runs fn in a child process; the child's exit code is fn's result.
template <typename Fn>
pid_t Spawn(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  return pid;
}


}  // namespace ziq::test
