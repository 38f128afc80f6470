// Real door processes on pseudo-terminals against a test BBS, typed to as
// callers, against the same relay through a real IRC server on loopback. In
// one invocation the whole set runs several times; each row gives the median
// and the 99th percentile over all samples of all runs and the spread of the
// runs' medians:
//   latency from Enter on node A to the line on node B, with 2 doors (and the
//   IRC server's between two clients in the same run) and with 64 doors;
//   `ziqhost serve`: from the caller's name to the door's first text;
//   processor time of 64 doors idle at the prompt, from the scheduler's
//   statistics, and their resident memory;
//   fan-out of one line to the other 254 doors of a channel.
// Every caller's bytes are read raw from its pty or socket and searched as
// they arrive, all callers at once; no screen is rendered.
// Usage: conference_bench [NGIRCD [RUNS]]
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

#include "bench/bench_sockets.h"
#include "tests/support/door_harness.h"

namespace {

using ziq::test::DoorProcess;
using ziq::test::TestBbs;
using Clock = std::chrono::steady_clock;
using ziq::bench::ConnectLoopback;
using ziq::bench::SendAll;

constexpr int kShowMillis = 10000;
// The most nodes a test BBS from ziqhost init can have.
constexpr int kFanOutDoors = 255;
constexpr int kIdleDoors = 64;
constexpr int kIdleSeconds = 10;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double P99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// The samples of one figure over every run, and each run's median.
struct Figure {
  std::vector<double> all;
  std::vector<double> runMedians;
  void AddRun(const std::vector<double>& samples) {
    if (samples.empty()) return;
    all.insert(all.end(), samples.begin(), samples.end());
    runMedians.push_back(Median(samples));
  }
};

void Row(const std::string& name, const std::string& measured, const std::string& figure) {
  std::printf("%s | %s | %s\n", name.c_str(), measured.c_str(), figure.c_str());
  std::fflush(stdout);
}

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char text[240];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

std::string Spread(const std::vector<double>& medians, const char* unit) {
  if (medians.empty()) return "";
  auto [low, high] = std::minmax_element(medians.begin(), medians.end());
  return Format("; run medians %.3g-%.3g", *low, *high) + " " + unit + " over " +
         std::to_string(medians.size()) + " runs";
}

std::string MillisFigure(const Figure& f) {
  if (f.all.empty()) return "not measured";
  return Format("median %.2f ms, p99 %.2f ms", Median(f.all), P99(f.all)) + " (" +
         std::to_string(f.all.size()) + " samples" + Spread(f.runMedians, "ms") + ")";
}

// The raw bytes that reach callers, read from all of them at once.
class RawReader {
 public:
  size_t Add(int fd) {
    fds_.push_back(fd);
    seen_.emplace_back();
    return fds_.size() - 1;
  }
  const std::string& Seen(size_t i) const { return seen_[i]; }
  size_t Size(size_t i) const { return seen_[i].size(); }
  bool Alive(size_t i) const { return fds_[i] >= 0; }
  // Waits up to timeout for any output, reads all that is there; returns the
  // callers that got bytes.
  std::vector<size_t> Read(int timeoutMillis) {
    std::vector<pollfd> polled;
    for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
    std::vector<size_t> got;
    if (poll(polled.data(), polled.size(), timeoutMillis) <= 0) return got;
    for (size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents == 0 || fds_[i] < 0) continue;
      char buffer[16384];
      ssize_t n = read(fds_[i], buffer, sizeof buffer);
      if (n > 0) {
        seen_[i].append(buffer, static_cast<size_t>(n));
        got.push_back(i);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fds_[i] = -1;  // the program is gone; its side stays open for its owner
      }
    }
    return got;
  }
  void Pump(int millis) {
    auto deadline = Clock::now() + std::chrono::milliseconds(millis);
    for (int left = millis; left > 0; left = MillisLeft(deadline)) Read(left);
  }
  // Reads until text has arrived at every one of the callers after the given
  // positions; answers each one's time in ms from start, -1 for a caller that
  // did not get it in time.
  std::vector<double> WaitAll(const std::vector<size_t>& callers, const std::vector<size_t>& from,
                              const std::string& text, Clock::time_point start, int timeoutMillis) {
    std::vector<double> at(callers.size(), -1);
    std::vector<size_t> slot(fds_.size(), SIZE_MAX);
    for (size_t k = 0; k < callers.size(); ++k) slot[callers[k]] = k;
    size_t left = callers.size();
    auto check = [&](size_t i) {
      size_t k = slot[i];
      if (k == SIZE_MAX || at[k] >= 0) return;
      if (seen_[i].find(text, from[k]) == std::string::npos) return;
      at[k] = MillisSince(start);
      --left;
    };
    for (size_t i : callers) check(i);
    auto deadline = start + std::chrono::milliseconds(timeoutMillis);
    while (left > 0) {
      int wait = MillisLeft(deadline);
      if (wait == 0) break;
      for (size_t i : Read(wait)) check(i);
    }
    return at;
  }
  bool WaitFor(size_t i, const std::string& text, size_t from, int timeoutMillis) {
    return WaitAll({i}, {from}, text, Clock::now(), timeoutMillis)[0] >= 0;
  }

 private:
  std::vector<int> fds_;
  std::vector<std::string> seen_;
};

// A channel of n doors at the prompt, node 1 and node 2 named ALICE and BOB.
// Each door starts once the one before it shows its prompt; all the others
// are read meanwhile, so that none waits on its terminal.
struct Channel {
  std::unique_ptr<TestBbs> bbs;
  std::vector<std::unique_ptr<DoorProcess>> doors;  // doors[i] is node i + 1
  RawReader raw;

  bool Open(int n) {
    bbs = std::make_unique<TestBbs>(std::vector<std::string>{
        "--nodes", std::to_string(n), "--user", "1=ALICE", "--user", "2=BOB", "--unlimited", "1",
        "--unlimited", "2"});
    for (int node = 1; node <= n; ++node) {
      doors.push_back(std::make_unique<DoorProcess>(*bbs, node, "MAIN"));
      size_t i = raw.Add(doors.back()->Master());
      if (!raw.WaitFor(i, "if you need any assistance", 0, kShowMillis)) return false;
    }
    raw.Pump(300);
    return true;
  }
  std::vector<size_t> Positions(const std::vector<size_t>& callers) const {
    std::vector<size_t> from;
    for (size_t i : callers) from.push_back(raw.Size(i));
    return from;
  }
};

// Enter on node 1 until the token has reached node 2; the next line starts
// once the sender has shown its feedback, so that none waits behind another.
std::vector<double> DoorLatency(Channel& c, int rounds) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    std::string token = "zq" + std::to_string(100000 + i) + "k";
    std::vector<size_t> from = c.Positions({0, 1});
    auto start = Clock::now();
    c.doors[0]->Type(token + "\r");
    double at = c.raw.WaitAll({1}, {from[1]}, token, start, kShowMillis)[0];
    if (at < 0) break;
    samples.push_back(at);
    if (!c.raw.WaitFor(0, "Message Sent", from[0], kShowMillis)) break;
    c.raw.Pump(2);
  }
  return samples;
}

struct SchedStat {
  double cpuNanos = 0;
  double runs = 0;
};

// Time on a processor (ns) and the number of times the task ran, from the
// scheduler's own accounting, which is exact where clock ticks move in steps
// of 0.1 % of a 10 s wait.
SchedStat ReadSchedStat(pid_t pid) {
  SchedStat s;
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double waiting = 0;
  in >> s.cpuNanos >> waiting >> s.runs;
  return s;
}

double RssMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

struct IdleRun {
  std::vector<double> percent;  // per door
  std::vector<double> wakesPerSecond;
  std::vector<double> rss;
};

IdleRun IdleFigures(Channel& c, int seconds) {
  std::vector<SchedStat> before;
  auto start = Clock::now();
  for (auto& d : c.doors) before.push_back(ReadSchedStat(d->Pid()));
  sleep(static_cast<unsigned>(seconds));
  double elapsed = MillisSince(start) / 1000.0;
  IdleRun r;
  for (size_t i = 0; i < c.doors.size(); ++i) {
    SchedStat after = ReadSchedStat(c.doors[i]->Pid());
    r.percent.push_back((after.cpuNanos - before[i].cpuNanos) / 1e9 * 100.0 / elapsed);
    r.wakesPerSecond.push_back((after.runs - before[i].runs) / elapsed);
    r.rss.push_back(RssMiB(c.doors[i]->Pid()));
  }
  c.raw.Pump(10);
  return r;
}

struct FanOutRun {
  std::vector<double> last;  // per line: when the last door had it
  std::string missed;        // what the first line that missed a door left behind
};

// Why a door did not show a line: gone, the line still in its spool file
// (not taken over), or taken over and not shown.
std::string MissReport(Channel& c, size_t door, const std::string& token) {
  int status = 0;
  pid_t pid = c.doors[door]->Pid();
  bool gone = waitpid(pid, &status, WNOHANG) == pid;
  std::ifstream spool(c.bbs->SpoolDir() + "node" + std::to_string(door + 1) + ".tel", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(spool)), {});
  std::string text = "node " + std::to_string(door + 1) + (gone ? " ended" : " runs");
  text += content.find(token) != std::string::npos ? ", line waits in its spool file"
                                                    : ", line not in its spool file";
  return text;
}

FanOutRun FanOut(Channel& c, int rounds) {
  FanOutRun run;
  std::vector<size_t> others;
  for (size_t d = 1; d < c.doors.size(); ++d) others.push_back(d);
  for (int i = 0; i < rounds; ++i) {
    std::string token = "fo" + std::to_string(100000 + i) + "k";
    std::vector<size_t> from = c.Positions(others);
    auto start = Clock::now();
    c.doors[0]->Type(token + "\r");
    std::vector<double> at = c.raw.WaitAll(others, from, token, start, kShowMillis);
    auto missing = std::find(at.begin(), at.end(), -1.0);
    if (missing != at.end()) {
      size_t door = others[static_cast<size_t>(missing - at.begin())];
      size_t count = static_cast<size_t>(std::count(at.begin(), at.end(), -1.0));
      run.missed = std::to_string(count) + " door(s) without the line after 10 s, first " +
                   MissReport(c, door, token);
      // Another 10 s tell a slow door from a lost line.
      bool late = c.raw.WaitFor(door, token, from[static_cast<size_t>(missing - at.begin())], kShowMillis);
      run.missed += late ? "; it came later" : "; still missing 10 s later";
      break;
    }
    run.last.push_back(*std::max_element(at.begin(), at.end()));
    c.raw.Pump(20);
  }
  return run;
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
      fd_ = ConnectLoopback(port);
      if (fd_ < 0) usleep(50 * 1000);
    }
    if (fd_ < 0) return false;
    Send("NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\n");
    if (!WaitFor(" 001 ")) return false;
    Send("JOIN #bench\r\n");
    return WaitFor(" 366 ");
  }
  void Send(const std::string& text) { SendAll(fd_, text); }
  bool WaitFor(const std::string& text, int timeoutMillis = kShowMillis) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
      size_t at = seen_.find(text);
      if (at != std::string::npos) {
        seen_.erase(0, at + text.size());
        return true;
      }
      int left = MillisLeft(deadline);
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
std::vector<double> IrcLatency(const std::string& program, int rounds) {
  constexpr int kSenders = 10;
  constexpr int kPaceMicros = 30000;
  std::vector<double> samples;
  IrcServer server;
  if (!server.Start(program)) return samples;
  IrcClient bob;
  if (!bob.Connect(server.Port(), "bob")) return samples;
  std::vector<std::unique_ptr<IrcClient>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::make_unique<IrcClient>());
    if (!senders.back()->Connect(server.Port(), "alice" + std::to_string(i))) return samples;
  }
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

// `ziqhost serve DIR --port 0`, its log on a pipe; the port it took is in the
// first line.
class Serve {
 public:
  explicit Serve(const TestBbs& bbs) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::string program = std::string(ZIQ_BUILD_DIR) + "/ziqhost";
      execl(program.c_str(), program.c_str(), "serve", bbs.Dir().c_str(), "--port", "0",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    log_ = raw_.Add(out[0]);
    logFd_ = out[0];
    if (raw_.WaitFor(log_, "listening on 127.0.0.1:", 0, kShowMillis)) {
      raw_.Pump(20);
      const std::string& text = raw_.Seen(log_);
      port_ = std::atoi(text.c_str() + text.find("127.0.0.1:") + 10);
    }
  }
  ~Serve() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (logFd_ >= 0) close(logFd_);
  }
  int Port() const { return port_; }
  // Waits for the log line of the n-th caller who left.
  bool WaitDisconnects(size_t n) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kShowMillis);
    while (Count(raw_.Seen(log_), "disconnect ") < n) {
      int left = MillisLeft(deadline);
      if (left == 0) return false;
      raw_.Read(left);
    }
    return true;
  }

 private:
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  pid_t pid_ = -1;
  int logFd_ = -1;
  int port_ = 0;
  RawReader raw_;
  size_t log_ = 0;
};

// Callers one after another: the name answered at the prompt until the
// door's first text arrives, then a hang-up.
std::vector<double> ServeFirstText(int callers) {
  std::vector<double> samples;
  TestBbs bbs({"--nodes", "4"});
  Serve serve(bbs);
  if (serve.Port() == 0) return samples;
  for (int i = 0; i < callers; ++i) {
    int fd = ConnectLoopback(serve.Port());
    if (fd < 0) break;
    RawReader raw;
    size_t caller = raw.Add(fd);
    bool ok = raw.WaitFor(caller, "Your name: ", 0, kShowMillis);
    if (ok) {
      size_t from = raw.Size(caller);
      auto start = Clock::now();
      SendAll(fd, "Caller " + std::string(1, static_cast<char>('A' + i % 26)) + "\r\n");
      double at = raw.WaitAll({caller}, {from}, "Ziqtalk v", start, kShowMillis)[0];
      ok = at >= 0;
      if (ok) samples.push_back(at);
    }
    close(fd);
    if (!ok || !serve.WaitDisconnects(static_cast<size_t>(i + 1))) break;
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::string ngircd = argc > 1 ? argv[1] : "/usr/sbin/ngircd";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  constexpr int kRounds = 100;
  constexpr int kFanOutRounds = 20;

  Figure irc, two, sixtyFour, serve, fanOut;
  std::vector<double> ratios, idleMedian, idleBusiest, wakes, rss;
  std::vector<std::string> misses;
  for (int run = 0; run < runs; ++run) {
    std::vector<double> ircRun = IrcLatency(ngircd, kRounds);
    irc.AddRun(ircRun);
    {
      Channel c;
      std::vector<double> doorRun;
      if (c.Open(2)) doorRun = DoorLatency(c, kRounds);
      two.AddRun(doorRun);
      if (!ircRun.empty() && !doorRun.empty()) ratios.push_back(Median(doorRun) / Median(ircRun));
    }
    serve.AddRun(ServeFirstText(12));
    {
      Channel c;
      if (c.Open(kIdleDoors)) {
        sixtyFour.AddRun(DoorLatency(c, kRounds / 2));
        c.raw.Pump(500);  // the last lines shown, every door back at its prompt
        IdleRun idle = IdleFigures(c, kIdleSeconds);
        idleMedian.push_back(Median(idle.percent));
        idleBusiest.push_back(*std::max_element(idle.percent.begin(), idle.percent.end()));
        wakes.push_back(Median(idle.wakesPerSecond));
        rss.insert(rss.end(), idle.rss.begin(), idle.rss.end());
      }
    }
    {
      Channel c;
      if (c.Open(kFanOutDoors)) {
        FanOutRun f = FanOut(c, kFanOutRounds);
        fanOut.AddRun(f.last);
        if (!f.missed.empty()) misses.push_back("run " + std::to_string(run + 1) + ": " + f.missed);
      } else {
        misses.push_back("run " + std::to_string(run + 1) + ": the doors did not all start");
      }
    }
  }

  Row("irc_latency", "ngircd relay between two clients on loopback", MillisFigure(irc));
  Row("line_latency_2", "Enter on node A to the line on node B, 2 doors", MillisFigure(two));
  if (!ratios.empty()) {
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    Row("latency_ratio", "2-door median / ngircd median of the same run",
        Format("median %.2f x (runs %.2f-%.2f x)", Median(ratios), *low, *high));
  } else {
    Row("latency_ratio", "2-door median / ngircd median of the same run", "not measured (no server)");
  }
  Row("line_latency_64", "Enter on node A to the line on node B, 64 doors", MillisFigure(sixtyFour));
  Row("serve_first_text", "ziqhost serve: caller's name sent to the door's first text", MillisFigure(serve));
  if (!idleMedian.empty()) {
    auto [low, high] = std::minmax_element(idleMedian.begin(), idleMedian.end());
    Row("idle_cpu",
        std::to_string(kIdleDoors) + " doors idle at the prompt, " + std::to_string(kIdleSeconds) +
            " s, scheduler time",
        Format("median %.4f %% of a core per door (runs %.4f-%.4f %%), busiest %.4f %%", Median(idleMedian),
               *low, *high, *std::max_element(idleBusiest.begin(), idleBusiest.end())) +
            Format(", %.1f wake-ups/s", Median(wakes)));
    Row("door_rss", "resident memory of a door at the prompt (64 doors)",
        Format("median %.2f MiB, max %.2f MiB", Median(rss), *std::max_element(rss.begin(), rss.end())));
  }
  Row("fan_out_" + std::to_string(kFanOutDoors),
      "one line until the last of " + std::to_string(kFanOutDoors - 1) + " other doors has it",
      MillisFigure(fanOut));
  for (const std::string& m : misses) Row("fan_out_missed", "a line that did not reach every door", m);
  return 0;
}
