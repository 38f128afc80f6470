// Real door processes on pseudo-terminals against a test BBS, typed to as
// callers, against the same relay through a real IRC server on loopback:
//   latency from Enter on node A to the line on node B's screen, with 2 and
//   with 64 doors on the channel, and the IRC server's between two clients;
//   processor time and resident memory of 64 doors idle at the prompt;
//   fan-out of one line to 255 doors on one channel.
// Prints one table row per figure. Usage: conference_bench [NGIRCD]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"

namespace {

using ziq::test::DoorProcess;
using ziq::test::TestBbs;
using Clock = std::chrono::steady_clock;

constexpr int kShowMillis = 10000;
// The most nodes a test BBS from ziqhost init can have.
constexpr int kFanOutDoors = 255;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats {
  double median = 0;
  double p99 = 0;
  size_t samples = 0;
};

Stats Summarise(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  s.samples = v.size();
  return s;
}

void Row(const std::string& name, const std::string& measured, const std::string& figure) {
  std::printf("%s | %s | %s\n", name.c_str(), measured.c_str(), figure.c_str());
  std::fflush(stdout);
}

std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// A channel of n doors at the prompt, node 1 and node 2 named ALICE and BOB.
struct Channel {
  std::unique_ptr<TestBbs> bbs;
  std::vector<std::unique_ptr<DoorProcess>> doors;  // doors[i] is node i + 1

  bool Open(int n) {
    bbs = std::make_unique<TestBbs>(std::vector<std::string>{
        "--nodes", std::to_string(n), "--user", "1=ALICE", "--user", "2=BOB", "--unlimited", "1",
        "--unlimited", "2"});
    for (int node = 1; node <= n; ++node) {
      doors.push_back(std::make_unique<DoorProcess>(*bbs, node, "MAIN"));
      if (!doors.back()->WaitFor("if you need any assistance", kShowMillis)) return false;
    }
    Drain();
    return true;
  }
  // Reads what every door has written, so that none blocks on its terminal.
  void Drain() {
    for (auto& d : doors) d->Pump(1);
  }
};

// Enter on node 1 until the token shows on node 2's screen.
std::vector<double> DoorLatency(Channel& c, int rounds) {
  std::vector<double> samples;
  DoorProcess& a = *c.doors[0];
  DoorProcess& b = *c.doors[1];
  for (int i = 0; i < rounds; ++i) {
    std::string token = "zq" + std::to_string(100000 + i) + "k";
    auto start = Clock::now();
    a.Type(token + "\r");
    if (!b.WaitFor(token, kShowMillis)) break;
    samples.push_back(MillisSince(start));
    // The next line starts once this one has reached everybody, so that no
    // line waits behind the broadcast of the one before.
    if (!a.WaitForCount("Message Sent", i + 1, kShowMillis)) break;
    c.Drain();
  }
  c.Drain();
  return samples;
}

struct ProcStat {
  double cpuSeconds = 0;
  double rssKiB = 0;
};

ProcStat ReadProc(pid_t pid) {
  ProcStat s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) {
        stime = std::stoull(field);
        break;
      }
    }
    s.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rssKiB = std::atof(line.c_str() + 6);
  }
  return s;
}

void IdleFigures(Channel& c, int seconds) {
  std::vector<ProcStat> before;
  for (auto& d : c.doors) before.push_back(ReadProc(d->Pid()));
  sleep(static_cast<unsigned>(seconds));
  std::vector<double> percent, rss;
  for (size_t i = 0; i < c.doors.size(); ++i) {
    ProcStat after = ReadProc(c.doors[i]->Pid());
    percent.push_back((after.cpuSeconds - before[i].cpuSeconds) * 100.0 / seconds);
    rss.push_back(after.rssKiB / 1024.0);
  }
  double total = 0;
  for (double p : percent) total += p;
  Stats r = Summarise(rss);
  Row("idle_cpu", "64 doors idle at the prompt for " + std::to_string(seconds) + " s",
      Format("%.4f %% of a core per door (all 64: %.3f %%)", total / static_cast<double>(percent.size()), total));
  Row("door_rss", "resident memory of a door at the prompt (64 doors)",
      Format("median %.2f MiB, max %.2f MiB", r.median, *std::max_element(rss.begin(), rss.end())));
}

// One line typed on node 1 until every other door shows it.
std::vector<double> FanOut(Channel& c, int rounds) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    std::string token = "fo" + std::to_string(100000 + i) + "k";
    auto start = Clock::now();
    c.doors[0]->Type(token + "\r");
    bool all = true;
    for (size_t d = 1; d < c.doors.size() && all; ++d) all = c.doors[d]->WaitFor(token, kShowMillis);
    if (!all) break;
    samples.push_back(MillisSince(start));
    c.Drain();
  }
  return samples;
}

// The IRC side: a server on a loopback port with a configuration of its own.
class IrcServer {
 public:
  bool Start(const std::string& program) {
    char name[] = "/tmp/ziXXXXXX";
    if (mkdtemp(name) == nullptr) return false;
    dir_ = name;
    port_ = 26000 + static_cast<int>(getpid() % 3000);
    std::ofstream conf(dir_ + "/ngircd.conf");
    conf << "[Global]\nName = bench.irc\nInfo = bench\nListen = 127.0.0.1\nPorts = " << port_
         << "\nPidFile = " << dir_ << "/ngircd.pid\nMotdPhrase = bench\n"
         << "[Limits]\nMaxConnectionsIP = 0\nPingTimeout = 600\nPongTimeout = 600\n"
         << "[Options]\nDNS = no\nIdent = no\nPAM = no\n";
    conf.close();
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(program.c_str(), program.c_str(), "--nodaemon", "--config",
            (dir_ + "/ngircd.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid_ > 0;
  }
  ~IrcServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  int Port() const { return port_; }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

class IrcClient {
 public:
  ~IrcClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connect(int port, const std::string& nick) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = fd;
      } else {
        close(fd);
        usleep(50 * 1000);
      }
    }
    if (fd_ < 0) return false;
    Send("NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\n");
    if (!WaitFor(" 001 ")) return false;
    Send("JOIN #bench\r\n");
    return WaitFor(" 366 ");
  }
  void Send(const std::string& text) {
    ssize_t ignored = write(fd_, text.data(), text.size());
    (void)ignored;
  }
  bool WaitFor(const std::string& text, int timeoutMillis = kShowMillis) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
      size_t at = seen_.find(text);
      if (at != std::string::npos) {
        seen_.erase(0, at + text.size());
        return true;
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<size_t>(n));
      size_t ping = seen_.find("PING ");
      if (ping != std::string::npos && (ping == 0 || seen_[ping - 1] == '\n')) {
        size_t end = seen_.find("\r\n", ping);
        if (end != std::string::npos) {
          Send("PONG " + seen_.substr(ping + 5, end - ping - 5) + "\r\n");
          seen_.erase(ping, end + 2 - ping);
        }
      }
    }
  }

 private:
  int fd_ = -1;
  std::string seen_;
};

// The server holds back a client that sends more than a few lines a second,
// so the lines take turns among several sending clients, each one line in
// kSenders rounds; every line is still one relay from a sender to bob.
std::optional<std::vector<double>> IrcLatency(const std::string& program, int rounds) {
  constexpr int kSenders = 10;
  constexpr int kPaceMicros = 30000;
  IrcServer server;
  if (!server.Start(program)) return std::nullopt;
  IrcClient bob;
  if (!bob.Connect(server.Port(), "bob")) return std::nullopt;
  std::vector<std::unique_ptr<IrcClient>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::make_unique<IrcClient>());
    if (!senders.back()->Connect(server.Port(), "alice" + std::to_string(i))) return std::nullopt;
  }
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    std::string token = "zq" + std::to_string(100000 + i) + "k";
    auto start = Clock::now();
    senders[static_cast<size_t>(i % kSenders)]->Send("PRIVMSG #bench :" + token + "\r\n");
    if (!bob.WaitFor(token)) break;
    samples.push_back(MillisSince(start));
    usleep(kPaceMicros);
  }
  return samples;
}

std::string LatencyFigure(const Stats& s) {
  return Format("median %.3f ms, p99 %.3f ms", s.median, s.p99) + " (" +
         std::to_string(s.samples) + " lines)";
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::string ngircd = argc > 1 ? argv[1] : "/usr/sbin/ngircd";
  constexpr int kRounds = 200;

  std::optional<Stats> irc;
  if (auto samples = IrcLatency(ngircd, kRounds); samples && !samples->empty()) {
    irc = Summarise(*samples);
    Row("irc_latency", "ngircd relay between two clients on loopback", LatencyFigure(*irc));
  } else {
    Row("irc_latency", "ngircd relay between two clients on loopback", "not measured (no server)");
  }

  std::optional<Stats> two;
  {
    Channel c;
    if (c.Open(2)) {
      two = Summarise(DoorLatency(c, kRounds));
      Row("line_latency_2", "Enter on node A to the line on node B, 2 doors", LatencyFigure(*two));
    } else {
      Row("line_latency_2", "Enter on node A to the line on node B, 2 doors", "doors did not start");
    }
  }
  {
    Channel c;
    if (c.Open(64)) {
      Stats s = Summarise(DoorLatency(c, kRounds / 2));
      Row("line_latency_64", "Enter on node A to the line on node B, 64 doors", LatencyFigure(s));
      IdleFigures(c, 10);
    } else {
      Row("line_latency_64", "Enter on node A to the line on node B, 64 doors", "doors did not start");
    }
  }
  if (irc && two && irc->median > 0) {
    Row("latency_ratio", "door median / ngircd median (2 doors)",
        Format("%.2f x", two->median / irc->median));
  }
  {
    Channel c;
    if (c.Open(kFanOutDoors)) {
      Stats s = Summarise(FanOut(c, 7));
      Row("fan_out_" + std::to_string(kFanOutDoors),
          "one line until the last of " + std::to_string(kFanOutDoors - 1) + " other doors shows it",
          Format("median %.1f ms, p99 %.1f ms", s.median, s.p99) + " (" + std::to_string(s.samples) +
              " lines)");
    } else {
      Row("fan_out_" + std::to_string(kFanOutDoors), "one line to every other door", "doors did not start");
    }
  }
  return 0;
}
