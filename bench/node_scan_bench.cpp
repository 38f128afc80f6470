// Node-table scans under contention: 8 door processes broadcast at once over a
// table of 255 nodes (every record read under the node-table lock, the line
// appended for the 7 others on the channel). Prints the median, p99 and the
// longest pass over all of them.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conference/door.h"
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
constexpr int kBroadcasters = 8;
// A broadcaster's results take 150 * 8 = 1200 bytes, little enough for a pipe to hold until the
// parent gets to it.
constexpr int kRounds = 150;

// Gives each broadcaster its own directory and node number, while all the configurations point to
// the same data directory and therefore to one node table.
void WriteSystem(const std::string& dir) {
  for (int k = 1; k <= kBroadcasters; ++k) {
    HostConfig c;
    c.SetOwnNode(static_cast<int16_t>(k));
    c.SetNodeCount(kNodes);
    c.SetVersion(200);
    c.SetDataDir(dir + "/");
    c.SetUserRecord(1);
    c.SetMinutesLeft(60);
    c.SetDelayMethod(2);
    std::filesystem::create_directories(dir + "/n" + std::to_string(k));
    WriteFile(dir + "/n" + std::to_string(k) + "/CONFIG.SL2",
              std::string(c.bytes.begin(), c.bytes.end()));
  }
  // A blank record 0 comes first, so that node n lands at n * NodeRecord::kSize; the table holds
  // 256 records.
  std::string nodes(NodeRecord::kSize, '\0');
  for (int n = 1; n <= kNodes; ++n) {
    NodeRecord r;
    r.SetUserName("CALLER" + std::to_string(n));
    r.SetStatus(2);
    // Only nodes 1 to 8 share the channel. The other 247 add to the scan but receive no line.
    r.SetChannel(n <= kBroadcasters ? "MAIN" : "ELSEWHERE");
    nodes.append(r.bytes.begin(), r.bytes.end());
  }
  WriteFile(dir + "/NODES.SL2", nodes);
}

// One broadcasting node: waits for the start signal, then times each pass.
int Broadcaster(const std::string& dir, int node, int start, int results) {
  QuietCaller caller;
  Terminal term;
  term.connection = &caller;
  term.clock = &SystemClock();
  term.console.Attach(nullptr, Charset::Cp437);
  Host host;
  StartHostFiles(host, term);
  host.hostDir = dir + "/n" + std::to_string(node);
  if (!OpenHostFiles(host, kOpenConfig | kOpenNodes)) return 1;
  Door door{term, host};
  door.params.spoolDir = dir + "/";
  // Nothing here joins a channel, so the channel and name are set directly and must match the
  // record WriteSystem wrote for this node.
  door.currentChannel = "MAIN";
  door.ownName = "CALLER" + std::to_string(node);
  const std::string line = "\\lc" + door.ownName + "\\gy:\\cy a line of ordinary length\\cr";
  char go = 0;
  // Blocks until the parent closes its write end. That end of file returns 0, which counts as the
  // signal; only a read error stops the node.
  if (read(start, &go, 1) < 0) return 1;
  std::vector<double> micros;
  for (int round = 0; round < kRounds; ++round) {
    auto begin = std::chrono::steady_clock::now();
    BroadcastToChannel(door, line, false, false);
    auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
  }
  CloseHostFiles(host);
  // Raw doubles are enough because the reader is the same program, forked. They go out after the
  // last pass, so the pipe doesn't disturb the timing.
  ssize_t n = write(results, micros.data(), micros.size() * sizeof(double));
  return n == static_cast<ssize_t>(micros.size() * sizeof(double)) ? 0 : 1;
}

}  // namespace

int main() {
  char name[] = "/tmp/zsXXXXXX";
  if (mkdtemp(name) == nullptr) return 1;
  std::string dir = name;
  WriteSystem(dir);
  int start[2];
  if (pipe(start) != 0) return 1;
  std::vector<pid_t> children;
  std::vector<int> results;
  for (int k = 1; k <= kBroadcasters; ++k) {
    int out[2];
    if (pipe(out) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      // A child that kept this inherited write end would hold the pipe open itself, and the end of
      // file that starts the passes would never come.
      close(start[1]);
      close(out[0]);
      _exit(Broadcaster(dir, k, start[0], out[1]));
    }
    // Closed before the next fork, so no later child inherits it. The child is then the only
    // writer, and its exit ends the read loop below even if it sent nothing.
    close(out[1]);
    children.push_back(pid);
    results.push_back(out[0]);
  }
  close(start[0]);
  usleep(200 * 1000);  // every broadcaster has its files open
  // Closing wakes all the readers with one call, where written bytes would have to be counted out
  // one per child.
  close(start[1]);     // all start at once

  std::vector<double> micros;
  for (int fd : results) {
    std::vector<double> part(kRounds);
    size_t want = part.size() * sizeof(double);
    size_t got = 0;
    // A pipe may deliver less than asked for, so reading goes on until the 1200 bytes are in or
    // the child's end is closed.
    while (got < want) {
      ssize_t n = read(fd, reinterpret_cast<char*>(part.data()) + got, want - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // Keeps just the whole samples that arrived; a child that failed early adds none.
    part.resize(got / sizeof(double));
    micros.insert(micros.end(), part.begin(), part.end());
    close(fd);
  }
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  // One failed broadcaster discards the figures, since the rest ran with less contention than the
  // report would claim.
  if (micros.empty() || failed > 0) {
    std::printf("node_scan | scans by %d broadcasters | %d of them failed\n", kBroadcasters, failed);
    return 1;
  }
  std::sort(micros.begin(), micros.end());
  // With all 1200 samples the median is element 600 and the p99 element 1188; dividing by 1000
  // turns microseconds into milliseconds.
  std::printf(
      "node_scan | scan of %d records, %d nodes broadcasting at once (%zu scans) | median %.2f ms, "
      "p99 %.2f ms, max %.2f ms\n",
      kNodes, kBroadcasters, micros.size(), micros[micros.size() / 2] / 1000.0,
      micros[micros.size() * 99 / 100] / 1000.0, micros.back() / 1000.0);
  return 0;
}
