// Time of one chat line's broadcast with 255 nodes in the node table, every
// one of them present on the caller's channel: 255 record reads under the
// node-table lock and 254 spool appends.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conference/door.h"
#include "conference/node_table.h"
#include "conference/spool.h"
#include "host/host_files.h"
#include "host/records.h"
#include "bench/bench_support.h"
#include "terminal/terminal.h"

namespace {

using namespace ziq;
using bench::QuietCaller;
using bench::WriteFile;

constexpr int16_t kNodes = 255;
constexpr int kRounds = 200;

// Writes the two files that OpenHostFiles is asked to open later, so it must run before that call.
void WriteSystem(const std::string& dir) {
  HostConfig c;
  c.SetOwnNode(1);
  c.SetNodeCount(kNodes);
  c.SetVersion(200);
  c.SetDataDir(dir + "/");
  c.SetUserRecord(1);
  c.SetMinutesLeft(60);
  c.SetDelayMethod(2);
  WriteFile(dir + "/CONFIG.SL2", std::string(c.bytes.begin(), c.bytes.end()));
  // One zeroed record comes first, so node n's record starts at n * kSize; 255 callers give 256
  // records.
  std::string nodes(NodeRecord::kSize, '\0');
  for (int n = 1; n <= kNodes; ++n) {
    NodeRecord r;
    r.SetUserName("CALLER" + std::to_string(n));
    r.SetStatus(2);
    r.SetChannel("MAIN");
    nodes.append(r.bytes.begin(), r.bytes.end());
  }
  WriteFile(dir + "/NODES.SL2", nodes);
}

// The result of unlink is ignored because a spool may not exist, as before the first round.
void RemoveSpools(const std::string& dir) {
  for (int n = 1; n <= kNodes; ++n) unlink((dir + "/node" + std::to_string(n) + ".tel").c_str());
}

}  // namespace

int main() {
  // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char name[] = "/tmp/zbXXXXXX";
  if (mkdtemp(name) == nullptr) return 1;
  std::string dir = name;
  WriteSystem(dir);

  QuietCaller caller;
  Terminal term;
  term.connection = &caller;
  term.clock = &SystemClock();
  term.console.Attach(nullptr, Charset::Cp437);
  Host host;
  StartHostFiles(host, term);
  host.hostDir = dir;
  if (!OpenHostFiles(host, kOpenConfig | kOpenNodes)) {
    std::fprintf(stderr, "host files of %s did not open\n", dir.c_str());
    return 1;
  }
  Door door{term, host};
  door.params.spoolDir = dir + "/";
  door.currentChannel = "MAIN";
  // The same name and channel that WriteSystem gave record 1, the configured own node.
  door.ownName = "CALLER1";

  const std::string line = "\\lcCALLER1\\gy:\\cy a line of ordinary length for the benchmark\\cr";
  std::vector<double> micros;
  for (int round = 0; round < kRounds; ++round) {
    // Rounds 0, 20, ... 180 start without spool files, so no spool gathers more than 20 lines; the
    // deletion stays outside the timed span.
    if (round % 20 == 0) RemoveSpools(dir);
    auto start = std::chrono::steady_clock::now();
    BroadcastToChannel(door, line, false, false);
    auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  CloseHostFiles(host);
  // With an error_code, a failed cleanup does not throw and the figures still get printed.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  std::sort(micros.begin(), micros.end());
  double median = micros[micros.size() / 2];
  // With 200 samples this is index 198, the second slowest; the median above is index 100, the
  // upper of the two middle values.
  double p99 = micros[micros.size() * 99 / 100];
  std::printf("broadcast | one line to %d nodes on the channel | median %.0f us, p99 %.0f us\n",
              kNodes - 1, median, p99);
  return 0;
}
