// Time of one registry lookup in a REGISTRY.DAT of 10,000 records (about 38 MB):
// every record read under the node-table lock, the newest match kept.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conference/door.h"
#include "host/host_files.h"
#include "host/registry_records.h"
#include "host/shared_file.h"
#include "screens/registry.h"
#include "bench/bench_support.h"
#include "terminal/terminal.h"

namespace {

using namespace ziq;
using bench::QuietCaller;

constexpr int kRecords = 10000;
constexpr int kRounds = 30;
// The largest k up to 10,000 with k % 500 == 7 is 19 * 500 + 7 = 9507, counting records from 1.
// Work it out again when kRecords or the 500 in WriteDatabase changes, because the exit status
// depends on it.
constexpr int kNewestOfUser7 = 9507;

// kRecords saves by 500 users, twenty each, in turn: the newest save of
// USER0007 is near the end, so each lookup reads and compares every record.
void WriteDatabase(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  RegistryHeader header = EmptyRegistryHeader();
  header.SetRecordCount(kRecords);
  out << std::string(header.bytes.begin(), header.bytes.end());
  for (int k = 1; k <= kRecords; ++k) {
    RegistryRecord r;
    char name[16];
    // The remainder runs from 0 to 499, so k = 7, 507, 1007 and so on up to 9507 all save as
    // USER0007, and no record is called NOBODY.
    std::snprintf(name, sizeof name, "USER%04d", k % 500);
    r.SetName(name);
    r.SetAnswerCount(3);
    for (size_t a = 1; a <= 3; ++a) r.SetAnswer(a, "an answer of ordinary length for the bench");
    out << std::string(r.bytes.begin(), r.bytes.end());
  }
}

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty; with
// the 30 rounds here it returns index 15, the upper of the two middle values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char name[] = "/tmp/zrbXXXXXX";
  if (mkdtemp(name) == nullptr) return 1;
  const std::string dir = name;
  const std::filesystem::path oldDir = std::filesystem::current_path();
  // The data files are named without a directory from here on, so this change must come before any
  // of them is written or opened.
  std::filesystem::current_path(dir);
  WriteDatabase("REGISTRY.DAT");
  // The temporary stream closes at the end of this statement, so all 384 bytes are in the file
  // before OpenPlainShared opens it below.
  std::ofstream("NODES.SL2", std::ios::binary) << std::string(3 * 128, '\0');

  QuietCaller caller;
  Terminal term;
  term.connection = &caller;
  term.clock = &SystemClock();
  term.console.Attach(nullptr, Charset::Cp437);
  Host host;
  StartHostFiles(host, term);
  host.share.multiNodeLocking = true;
  if (!OpenPlainShared(host.share, host.nodesFile, "NODES.SL2", false)) return 1;
  Door door{term, host};

  int found = 0;
  std::vector<double> hit, miss;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    found = RegistryFind(door, "USER0007");
    auto middle = std::chrono::steady_clock::now();
    RegistryFind(door, "NOBODY");
    auto end = std::chrono::steady_clock::now();
    hit.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
    miss.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
  }
  ClosePlainShared(host.nodesFile);
  // Step out of the temporary directory before it is removed. The error_code form of remove_all
  // keeps a failed cleanup from throwing and losing the measurements.
  std::filesystem::current_path(oldDir);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  const double mb = kRecords * static_cast<double>(kRegistryRecordSize) / 1e6;
  // The rate comes from the absent name's median in milliseconds: 38 MB in 19 ms would print as
  // 2000 MB/s.
  std::printf("registry_find | lookup in %d records (%.1f MB) | median %.1f ms found, "
              "%.1f ms absent (%.0f MB/s)\n",
              kRecords, mb, Median(hit), Median(miss), mb / (Median(miss) / 1000.0));
  return found == kNewestOfUser7 ? 0 : 1;
}
