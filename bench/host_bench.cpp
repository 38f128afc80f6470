// Costs of the host layer's basic steps on a 4-node test system: one lock and
// unlock of the node-table range, one node-record read, one page sent and
// taken (two locked read-change-writes), and opening and closing the host
// files as a tele-game's return does.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/host_files.h"
#include "host/records.h"
#include "terminal/terminal.h"

namespace {

using namespace ziq;

constexpr int kRounds = 5000;
// MakeSystem writes one record more than this, so the record of node n starts at n *
// NodeRecord::kSize and record 0 belongs to no node.
constexpr int16_t kNodes = 4;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void MakeSystem(const std::string& dir) {
  std::filesystem::create_directories(dir + "/data");
  std::filesystem::create_directories(dir + "/node1");
  HostConfig c;
  c.SetOwnNode(1);
  c.SetNodeCount(kNodes);
  c.SetVersion(200);
  c.SetDataDir(dir + "/data/");
  c.SetDelayMethod(2);
  WriteFile(dir + "/node1/CONFIG.SL2", std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
  WriteFile(dir + "/data/NODES.SL2", std::vector<uint8_t>((kNodes + 1) * NodeRecord::kSize, 0));
}

// Times each call on its own instead of dividing one total by the rounds, which is what makes a
// median and a p99 possible. Both clock reads bracket only the step; storing the sample falls
// outside.
void Report(const char* what, const std::function<void()>& step) {
  std::vector<double> micros;
  micros.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    step();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // The indexes hold only on sorted samples: with 5000 rounds the median is element 2500 and the
  // p99 element 4950.
  std::printf("%-34s median %7.2f us, p99 %7.2f us (%d rounds)\n", what, micros[micros.size() / 2],
              micros[micros.size() * 99 / 100], kRounds);
}

}  // namespace

int main() {
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char name[] = "/tmp/zbXXXXXX";
  if (mkdtemp(name) == nullptr) return 1;
  std::string dir = name;
  MakeSystem(dir);

  Terminal terminal;
  terminal.clock = &SystemClock();
  Host host;
  host.share.terminal = &terminal;
  host.share.locks = &SystemLockService();
  host.hostDir = dir + "/node1/";
  if (!OpenHostFiles(host, kOpenConfig | kOpenNodes | kOpenChat)) {
    std::fprintf(stderr, "host files of %s did not open\n", dir.c_str());
    return 1;
  }

  Report("node-table lock and unlock", [&] {
    ShareLock(host.share, host.nodesFile, 10, 5);
    ShareUnlock(host.share, host.nodesFile, 10, 5);
  });
  NodeRecord record;
  // Reads record 2 of the five, and the step takes no lock of its own.
  Report("node record read (128 bytes)", [&] {
    ReadShared(host.share, host.nodesFile, record.bytes.data(), 2 * NodeRecord::kSize, NodeRecord::kSize);
  });
  // The page goes to node 1, this host's own node, so TakePage can fetch it in the same round and
  // pages don't pile up from round to round.
  Report("page sent and taken", [&] {
    SendPage(host, 1, "BENCH", "a page of a typical length for the queue");
    TakePage(host);
  });
  // Reopens with the flags used at the start, so each round hands open files to the next one and
  // to the final close.
  Report("host files closed and reopened", [&] {
    CloseHostFiles(host);
    OpenHostFiles(host, kOpenConfig | kOpenNodes | kOpenChat);
  });
  CloseHostFiles(host);
  std::filesystem::remove_all(dir);
  return 0;
}
