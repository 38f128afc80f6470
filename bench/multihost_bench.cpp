// Costs across machines sharing the BBS folder over GlusterFS, run by
// `tests/multihost/rig.sh BUILD --bench`: the node-table lock taken and
// released, a node record read under it, a spool line appended, a spool
// taken over, and a chat line from typing on machine a to the screen of a
// caller on machine b.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "conference/spool_file.h"
#include "host/records.h"
#include "host/shared_file.h"
#include "tests/multihost/rig_machines.h"

namespace {

using namespace ziq;
using Clock = std::chrono::steady_clock;

double MicrosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes the samples by value, so sorting leaves the caller's order alone. There must be at least
// one sample: size() - 1 would wrap on an empty vector.
void Row(const std::string& what, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    // The cast rounds the position down: of 500 samples, 0.9 * 499 = 449.1 picks element 449.
    return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))];
  };
  std::printf("multihost_bench | %s | median %.2f ms, p90 %.2f ms, max %.2f ms (%zu rounds)\n",
              what.c_str(), at(0.5) / 1000, at(0.9) / 1000, micros.back() / 1000, micros.size());
  std::fflush(stdout);
}

void Measure(const std::string& what, int rounds, const std::function<void()>& step) {
  std::vector<double> micros;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    step();
    micros.push_back(MicrosSince(start));
  }
  Row(what, micros);
}

void FileCosts(const test::SharedBbs& bbs) {
  ShareState share;
  // No host configuration is loaded here, so the locking flag and the lock service are set by hand
  // before the first lock.
  share.multiNodeLocking = true;
  share.locks = &SystemLockService();
  SharedFile nodes;
  if (!OpenPlainShared(share, nodes, bbs.Dir() + "/data/NODES.SL2", false)) {
    std::printf("multihost_bench | NODES.SL2 on the volume | cannot open\n");
    return;
  }
  Measure("node-table lock and unlock", 500, [&] {
    ShareLock(share, nodes, 10, 5);
    ShareUnlock(share, nodes, 10, 5);
  });
  NodeRecord record;
  // Same lock and unlock as the row before, so the difference between the two rows is roughly the
  // cost of the read.
  Measure("lock, one node record read, unlock", 500, [&] {
    ShareLock(share, nodes, 10, 5);
    ReadShared(share, nodes, record.bytes.data(), NodeRecord::kSize, NodeRecord::kSize);
    ShareUnlock(share, nodes, 10, 5);
  });
  ClosePlainShared(nodes);

  const std::string spool = bbs.Spool(3);
  const std::string line = "\\lcALICE\\gy:\\cy a line of ordinary length for the spool\\cr\r\n";
  std::string content;
  int appended = 0;
  Measure("spool line appended (open, lock, name check, write)", 500, [&] {
    AppendToSpool(spool, line);
    // Empties the spool every 50 lines to bound its size. The take-over lies inside the timed
    // step, so 10 of the 500 samples include it. The last falls on round 500, which leaves no old
    // lines for the loop below.
    if (++appended % 50 == 0) TakeOverSpool(spool, spool + ".own", content);
  });
  std::vector<double> takeOvers;
  for (int i = 0; i < 200; ++i) {
    AppendToSpool(spool, line);
    // The clock starts after the append, which is why this loop doesn't go through Measure.
    auto start = Clock::now();
    TakeOverSpool(spool, spool + ".own", content);
    takeOvers.push_back(MicrosSince(start));
  }
  Row("spool holding one line taken over (rename, lock, read, delete)", takeOvers);
}

// Typing on machine a until the line stands on machine b's screen.
void LineLatency(const test::SharedBbs& bbs) {
  // Bob must be seen alone before alice starts, since each wait expects the text of that order of
  // arrival.
  auto bob = bbs.Door('b', 2);
  if (!bob->WaitFor("Nobody is here with you.", 20000)) return;
  auto alice = bbs.Door('a', 1);
  if (!alice->WaitFor("BOB, is here with you.", 20000) ||
      !bob->WaitFor("ALICE just joined this channel!", 20000)) {
    return;
  }
  std::vector<double> micros;
  for (int i = 0; i < 50; ++i) {
    // Each round has its own token, lat0z to lat49z, so an earlier line can't be mistaken for this
    // one.
    std::string token = "lat" + std::to_string(i) + "z";
    auto start = Clock::now();
    alice->Type(token + "\r");
    if (!bob->WaitFor(token, 20000)) break;
    micros.push_back(MicrosSince(start));
    // Untimed: round i waits for confirmation number i + 1, so alice's next line isn't typed while
    // this one is still being sent.
    alice->WaitForCount("Message Sent", i + 1, 20000);
  }
  if (!micros.empty()) Row("chat line typed on machine a until shown on machine b", micros);
  alice->Type("/exi\r");
  bob->Type("/exi\r");
  alice->WaitExit(20000);
  bob->WaitExit(20000);
}

}  // namespace

int main() {
  if (int rc = test::StartInMachineA("multihost_bench"); rc != 0) return rc;
  test::SharedBbs bbs("bench");
  // Runs before LineLatency opens its doors, so those don't compete for the lock or the spool.
  FileCosts(bbs);
  LineLatency(bbs);
  return 0;
}
