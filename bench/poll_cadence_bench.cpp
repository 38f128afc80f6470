// What the two polling values of qx_ziq.cfg cost and give, for QX_ZIQ.DOC:
// real doors on pseudo-terminals against a test BBS, the receiving door's
// wake name taken beforehand, so that lines reach it by its polling alone, as
// they reach a door on another machine of a shared folder.
//   MAINPOLL M: from Enter on node 1 to the line on node 2's screen, and the
//   processor time of a door idle at the chat prompt.
//   CHATPOLL C: from a key typed in private chat on node 1 to node 2's
//   screen, and the processor time of a door idle in private chat.
// Usage: poll_cadence_bench [LINES]
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conference/spool_wake.h"
#include "tests/support/door_harness.h"

namespace {

using ziq::test::DoorProcess;
using ziq::test::TestBbs;
using Clock = std::chrono::steady_clock;

constexpr int kIdleSeconds = 5;
constexpr int kShowMillis = 15000;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Percentile90(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

double CpuNanos(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double nanos = 0;
  in >> nanos;
  return nanos;
}

// Percent of one core the door uses while nobody types.
double IdleCpuPercent(DoorProcess& door) {
  door.Pump(500);
  double before = CpuNanos(door.Pid());
  auto start = Clock::now();
  door.Pump(kIdleSeconds * 1000);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return (CpuNanos(door.Pid()) - before) / (seconds * 1e9) * 100.0;
}

// Holds the wake name of a door's spool file, so that door polls only.
class TakenWake {
 public:
  explicit TakenWake(const std::string& spoolPath) {
    std::string name = ziq::WakeName(spoolPath);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    taken_ = !name.empty() && fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~TakenWake() {
    if (fd_ >= 0) close(fd_);
  }
  bool Taken() const { return taken_; }

 private:
  int fd_ = -1;
  bool taken_ = false;
};

struct Pair {
  std::unique_ptr<TestBbs> bbs;
  std::unique_ptr<TakenWake> wake;
  std::unique_ptr<DoorProcess> alice, bob;
};

bool StartPair(Pair& p, int mainPoll, int chatPoll) {
  p.bbs = std::make_unique<TestBbs>(std::vector<std::string>{"--nodes", "2", "--user", "1=ALICE",
                                                             "--user", "2=BOB"});
  std::ofstream(p.bbs->DoorDir() + "/qx_ziq.cfg", std::ios::trunc)
      << mainPoll << "\r\n" << chatPoll << "\r\n";
  p.wake = std::make_unique<TakenWake>(p.bbs->SpoolDir() + "node2.tel");
  if (!p.wake->Taken()) return false;
  p.alice = std::make_unique<DoorProcess>(*p.bbs, 1, "MAIN");
  if (!p.alice->WaitFor("You're in the MAIN channel.", kShowMillis)) return false;
  p.bob = std::make_unique<DoorProcess>(*p.bbs, 2, "MAIN");
  return p.bob->WaitFor("ALICE, is here with you.", kShowMillis);
}

// Milliseconds from typing to the text on the other screen, one sample per
// line, each typed at a random moment of the receiver's cadence.
std::vector<double> Latencies(DoorProcess& from, DoorProcess& to, int count, bool privateChat) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 400));
    // In private chat each key is its own token: one more of it on the screen.
    std::string token = privateChat ? "q" : "line" + std::to_string(1000 + i);
    int before = 0;
    for (size_t at = to.Transcript().find(token); at != std::string::npos;
         at = to.Transcript().find(token, at + 1)) {
      ++before;
    }
    auto start = Clock::now();
    from.Type(privateChat ? token : token + "\r");
    bool shown = privateChat ? to.WaitForCount(token, before + 1, kShowMillis)
                             : to.WaitFor("ALICE: " + token, kShowMillis);
    if (!shown) break;
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return samples;
}

void Row(const std::string& name, const std::string& measured, const std::string& figure) {
  std::printf("%s | %s | %s\n", name.c_str(), measured.c_str(), figure.c_str());
  std::fflush(stdout);
}

std::string Figure(const std::vector<double>& ms, double idle) {
  char text[160];
  std::snprintf(text, sizeof text, "median %.0f ms, p90 %.0f ms (%zu lines); idle %.3f %% of a core",
                Median(ms), Percentile90(ms), ms.size(), idle);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 20;
  for (int mainPoll : {0, 1, 2, 4, 9, 18}) {
    Pair p;
    if (!StartPair(p, mainPoll, 2)) {
      Row("mainpoll_" + std::to_string(mainPoll), "the doors did not start", "-");
      continue;
    }
    double idle = IdleCpuPercent(*p.bob);
    std::vector<double> ms = Latencies(*p.alice, *p.bob, lines, false);
    Row("mainpoll_" + std::to_string(mainPoll),
        "MAINPOLL " + std::to_string(mainPoll) + ": line to a polling door; door idle at the prompt",
        Figure(ms, idle));
  }
  for (int chatPoll : {0, 1, 2, 4, 9}) {
    Pair p;
    if (!StartPair(p, 2, chatPoll)) {
      Row("chatpoll_" + std::to_string(chatPoll), "the doors did not start", "-");
      continue;
    }
    p.alice->Type("/cht bob\r");
    bool engaged = p.bob->WaitFor("Type /CHT ALICE to accept.", kShowMillis);
    p.bob->Type("/cht alice\r");
    engaged = engaged && p.alice->WaitFor("Private chat mode engaged", kShowMillis) &&
              p.bob->WaitFor("Private chat mode engaged", kShowMillis);
    if (!engaged) {
      Row("chatpoll_" + std::to_string(chatPoll), "private chat did not start", "-");
      continue;
    }
    double idle = IdleCpuPercent(*p.bob);
    std::vector<double> ms = Latencies(*p.alice, *p.bob, lines, true);
    Row("chatpoll_" + std::to_string(chatPoll),
        "CHATPOLL " + std::to_string(chatPoll) + ": key to a polling partner; door idle in private chat",
        Figure(ms, idle));
  }
}
