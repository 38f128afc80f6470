// Real door processes on pseudo-terminals against a test BBS, typed to as
// callers, against the same relay through a real IRC server on loopback and
// against the floor program (fanout_floor: only the file protocol's own
// work). In one invocation the whole set runs several times; each row gives
// the median and the 99th percentile over all samples of all runs and the
// spread of the runs' medians. Two parts:
//   latency: from Enter on node A to the line on node B, with 2 doors (and
//   the IRC server's between two clients in the same run) and with 64 doors;
//   `ziqhost serve`: from the caller's name to the door's first text;
//   processor time of 64 doors idle at the prompt beside 64 bare waits at
//   the doors' cadence, from the scheduler's statistics, the system calls of
//   a quiet turn, and the doors' memory;
//   fanout: one line to the last of N doors, N = 1, 16, 64, 128, 254, with
//   the spool folder on the BBS's disk and in memory (tmpfs), each beside the
//   floor program on the same kind of folder and the IRC server's channel of
//   N + 1 clients, as ratios to the floor.
// Every caller's bytes are read raw from its pty or socket and searched as
// they arrive, all callers at once; no screen is rendered.
// Usage: conference_bench [--ngircd PATH] [--runs N] [--part all|latency|fanout]
//                         [--label TEXT] [--data FILE]
// --label is added to the fan-out rows' names (say, for a run limited to two
// cores); --data receives the fan-out medians per N for a plot.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
constexpr int kFanOutDoors = 255;  // node 1 sends, up to 254 receive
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

// A channel of doors at the prompt, node 1 and node 2 named ALICE and BOB, on
// a test BBS of the given number of nodes; it grows a few doors at a time,
// each few started once the ones before show their prompts, while all the
// others are read, so that none waits on its terminal. The spool folder is the BBS's own
// (on the disk of /tmp) or, in memory, a link to a folder on tmpfs.
struct Channel {
  std::unique_ptr<TestBbs> bbs;
  std::vector<std::unique_ptr<DoorProcess>> doors;  // doors[i] is node i + 1
  RawReader raw;
  std::string memoryFolder;

  ~Channel() {
    doors.clear();
    std::error_code ignored;
    if (!memoryFolder.empty()) std::filesystem::remove_all(memoryFolder, ignored);
  }
  bool Create(int nodes, bool inMemory = false) {
    bbs = std::make_unique<TestBbs>(std::vector<std::string>{
        "--nodes", std::to_string(nodes), "--user", "1=ALICE", "--user", "2=BOB", "--unlimited", "1",
        "--unlimited", "2"});
    if (!inMemory) return true;
    char name[] = "/dev/shm/ziqspoolXXXXXX";
    if (mkdtemp(name) == nullptr) return false;
    memoryFolder = name;
    std::string spool = bbs->SpoolDir();
    spool.pop_back();
    std::error_code error;
    std::filesystem::remove_all(spool, error);
    std::filesystem::create_directory_symlink(memoryFolder, spool, error);
    return !error;
  }
  bool Grow(int n) {
    constexpr int kAtOnce = 16;
    while (static_cast<int>(doors.size()) < n) {
      std::vector<size_t> started;
      while (static_cast<int>(doors.size()) < n && started.size() < kAtOnce) {
        doors.push_back(std::make_unique<DoorProcess>(*bbs, static_cast<int>(doors.size()) + 1, "MAIN"));
        started.push_back(raw.Add(doors.back()->Master()));
      }
      std::vector<size_t> from(started.size(), 0);
      std::vector<double> at = raw.WaitAll(started, from, "if you need any assistance", Clock::now(), kShowMillis);
      if (std::find(at.begin(), at.end(), -1.0) != at.end()) return false;
    }
    raw.Pump(300);
    return true;
  }
  bool Open(int n) { return Create(n) && Grow(n); }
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

// The pages only this process holds (its own heap, stack and written data).
double PrivateKiB(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  double kib = 0;
  while (std::getline(rollup, line)) {
    if (line.rfind("Private_Clean:", 0) == 0) kib += std::atof(line.c_str() + 14);
    if (line.rfind("Private_Dirty:", 0) == 0) kib += std::atof(line.c_str() + 14);
  }
  return kib;
}

// The doors' wait between two polls of the spool: MAINPOLL of qx_ziq.cfg in
// 55 ms slices.
int CadenceMillis(const TestBbs& bbs) {
  std::ifstream cfg(bbs.DoorDir() + "/qx_ziq.cfg");
  int mainPoll = 0;
  cfg >> mainPoll;
  return std::max(mainPoll, 1) * 55;
}

std::string FloorProgram() { return std::string(ZIQ_BUILD_DIR) + "/bench/fanout_floor"; }

struct IdleRun {
  std::vector<double> percent;  // per door
  std::vector<double> barePercent;  // per bare wait beside them
  std::vector<double> wakesPerSecond;
  std::vector<double> rss;
  std::vector<double> privateKiB;
};

double PercentOfCore(const SchedStat& before, const SchedStat& after, double seconds) {
  return (after.cpuNanos - before.cpuNanos) / 1e9 * 100.0 / seconds;
}

IdleRun IdleFigures(Channel& c, const std::vector<std::unique_ptr<DoorProcess>>& bare, int seconds) {
  std::vector<SchedStat> before, bareBefore;
  auto start = Clock::now();
  for (auto& d : c.doors) before.push_back(ReadSchedStat(d->Pid()));
  for (auto& b : bare) bareBefore.push_back(ReadSchedStat(b->Pid()));
  sleep(static_cast<unsigned>(seconds));
  double elapsed = MillisSince(start) / 1000.0;
  IdleRun r;
  for (size_t i = 0; i < c.doors.size(); ++i) {
    SchedStat after = ReadSchedStat(c.doors[i]->Pid());
    r.percent.push_back(PercentOfCore(before[i], after, elapsed));
    r.wakesPerSecond.push_back((after.runs - before[i].runs) / elapsed);
    r.rss.push_back(RssMiB(c.doors[i]->Pid()));
    r.privateKiB.push_back(PrivateKiB(c.doors[i]->Pid()));
  }
  for (size_t i = 0; i < bare.size(); ++i) {
    r.barePercent.push_back(PercentOfCore(bareBefore[i], ReadSchedStat(bare[i]->Pid()), elapsed));
  }
  c.raw.Pump(10);
  return r;
}

// The system calls of one idle door over a few seconds (strace attached to
// it), per turn of its cadence (a wait in poll with a timeout); -1 when
// strace is not there or cannot attach.
double SystemCallsPerQuietTurn(pid_t door, int seconds) {
  char name[] = "/tmp/ziqstraceXXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return -1;
  close(fd);
  pid_t tracer = fork();
  if (tracer == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::string pid = std::to_string(door);
    execlp("strace", "strace", "-qq", "-o", name, "-p", pid.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  sleep(static_cast<unsigned>(seconds));
  kill(tracer, SIGINT);
  int status = 0;
  waitpid(tracer, &status, 0);
  std::ifstream trace(name);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(trace, line)) lines.push_back(line);
  unlink(name);
  // Whole turns only: from the end of the first wait to the end of the last.
  std::vector<size_t> waits;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("poll(", 0) == 0 && lines[i].find("], 1, 0)") == std::string::npos &&
        lines[i].find("], 2, 0)") == std::string::npos) {
      waits.push_back(i);
    }
  }
  if (waits.size() < 2) return -1;
  return static_cast<double>(waits.back() - waits.front()) / static_cast<double>(waits.size() - 1);
}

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

// The floor program's fan-out to n receivers, in a fresh folder beside the
// doors' spool folder (on the same kind of file system), a line at a time.
class Floor {
 public:
  Floor(const std::string& besideFolder, int n) {
    std::string pattern = besideFolder + "/ziqfloorXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return;
    folder_ = name.data();
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      const std::string program = FloorProgram();
      const std::string count = std::to_string(n);
      execl(program.c_str(), program.c_str(), "fanout", folder_.c_str(), count.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    requests_ = fdopen(in[1], "w");
    answers_ = fdopen(out[0], "r");
    char word[32];
    ready_ = answers_ != nullptr && std::fscanf(answers_, "%31s", word) == 1 && std::string(word) == "ready";
  }
  ~Floor() {
    if (requests_ != nullptr) fclose(requests_);
    if (answers_ != nullptr) fclose(answers_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  // One line to every receiver: ms until the last had it, -1 on failure.
  double Line() { return Ask("line\n"); }
  // The processor time its sender and receivers have used so far, in ns.
  double CpuNanos() { return Ask("cpu\n"); }

 private:
  double Ask(const char* request) {
    if (!ready_) return -1;
    std::fputs(request, requests_);
    std::fflush(requests_);
    double answer = -1;
    if (std::fscanf(answers_, "%lf", &answer) != 1) ready_ = false;
    return answer;
  }
  std::string folder_;
  pid_t pid_ = -1;
  FILE* requests_ = nullptr;
  FILE* answers_ = nullptr;
  bool ready_ = false;
};

struct FanOutPoint {
  std::vector<double> doors;  // per line: when the last door had it
  std::vector<double> floor;  // the floor's lines, one after each door line
  // Processor time per line and recipient, in us: all the doors' (from
  // typing until the last door has shown the line), the part of it that
  // their idle cadence would have cost in that time anyway, and the floor's.
  double doorCpu = 0;
  double doorIdleCpu = 0;
  double floorCpu = 0;
  std::string missed;  // what the first line that missed a door left behind
};

double DoorsCpuNanos(const Channel& c, size_t doors) {
  double nanos = 0;
  for (size_t i = 0; i < doors && i < c.doors.size(); ++i) nanos += ReadSchedStat(c.doors[i]->Pid()).cpuNanos;
  return nanos;
}

// Lines typed on node 1 while nodes 2 .. recipients + 1 are on the channel,
// each followed by one of the floor's, so that both meet the same moments of
// a busy machine.
FanOutPoint FanOut(Channel& c, Floor& floor, int recipients, int rounds) {
  FanOutPoint point;
  std::vector<size_t> others;
  for (size_t d = 1; d <= static_cast<size_t>(recipients) && d < c.doors.size(); ++d) others.push_back(d);
  const size_t present = others.size() + 1;
  // What the doors cost while nothing reaches them: their polls.
  const double idleBefore = DoorsCpuNanos(c, present);
  const auto idleStart = Clock::now();
  c.raw.Pump(1000);
  const double idleNanosPerMilli = (DoorsCpuNanos(c, present) - idleBefore) / MillisSince(idleStart);
  double doorNanos = 0;
  double doorMillis = 0;
  const double floorBefore = floor.CpuNanos();
  for (int i = 0; i < rounds; ++i) {
    std::string token = "fo" + std::to_string(100000 + i) + "k";
    std::vector<size_t> from = c.Positions(others);
    const double doorsBefore = DoorsCpuNanos(c, present);
    auto start = Clock::now();
    c.doors[0]->Type(token + "\r");
    std::vector<double> at = c.raw.WaitAll(others, from, token, start, kShowMillis);
    auto missing = std::find(at.begin(), at.end(), -1.0);
    if (missing != at.end()) {
      size_t door = others[static_cast<size_t>(missing - at.begin())];
      size_t count = static_cast<size_t>(std::count(at.begin(), at.end(), -1.0));
      point.missed = std::to_string(count) + " door(s) without the line after 10 s, first " +
                     MissReport(c, door, token);
      // Another 10 s tell a slow door from a lost line.
      bool late = c.raw.WaitFor(door, token, from[static_cast<size_t>(missing - at.begin())], kShowMillis);
      point.missed += late ? "; it came later" : "; still missing 10 s later";
      break;
    }
    point.doors.push_back(*std::max_element(at.begin(), at.end()));
    doorNanos += DoorsCpuNanos(c, present) - doorsBefore;
    doorMillis += MillisSince(start);
    // Every door's prompt back and the sender's feedback shown before the floor's line.
    c.raw.Pump(20);
    double ms = floor.Line();
    if (ms >= 0) point.floor.push_back(ms);
    c.raw.Pump(5);
  }
  const double lines = static_cast<double>(point.doors.size()) * static_cast<double>(others.size());
  if (lines > 0) point.doorCpu = doorNanos / lines / 1000.0;
  if (lines > 0) point.doorIdleCpu = idleNanosPerMilli * doorMillis / lines / 1000.0;
  const double floorLines = static_cast<double>(point.floor.size()) * static_cast<double>(others.size());
  if (floorLines > 0) point.floorCpu = (floor.CpuNanos() - floorBefore) / floorLines / 1000.0;
  return point;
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
  // Connects, registers and joins the channel without waiting for the
  // server's answers (which it holds back for a second after a join).
  bool Begin(int port, const std::string& nick) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      fd_ = ConnectLoopback(port);
      if (fd_ < 0) usleep(50 * 1000);
    }
    if (fd_ < 0) return false;
    Send("NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\nJOIN #bench\r\n");
    return true;
  }
  bool Joined() { return WaitFor(" 366 "); }
  bool Connect(int port, const std::string& nick) { return Begin(port, nick) && Joined(); }
  void Send(const std::string& text) { SendAll(fd_, text); }
  int Fd() const { return fd_; }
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

// An IRC channel grown like the doors' one, every client read at once; a
// line goes from one client to all the others. The senders take turns for
// the same reason as above.
struct IrcChannel {
  IrcServer server;
  std::vector<std::unique_ptr<IrcClient>> clients;
  RawReader raw;

  bool Grow(int n) {
    const size_t first = clients.size();
    while (static_cast<int>(clients.size()) < n) {
      const std::string nick = std::string("m") + std::to_string(clients.size() + 1);
      clients.push_back(std::make_unique<IrcClient>());
      if (!clients.back()->Begin(server.Port(), nick)) return false;
    }
    for (size_t i = first; i < clients.size(); ++i) {
      if (!clients[i]->Joined()) return false;
      raw.Add(clients[i]->Fd());
    }
    raw.Pump(100);
    return true;
  }
};

std::vector<double> IrcFanOut(IrcChannel& c, int recipients, int rounds) {
  constexpr int kSenders = 10;
  constexpr int kPaceMicros = 30000;
  std::vector<double> samples;
  const size_t members = static_cast<size_t>(recipients) + 1;
  if (c.clients.size() < members) return samples;
  const size_t senders = std::min<size_t>(kSenders, members);
  for (int i = 0; i < rounds; ++i) {
    size_t sender = static_cast<size_t>(i) % senders;
    std::vector<size_t> others;
    for (size_t k = 0; k < members; ++k) {
      if (k != sender) others.push_back(k);
    }
    std::vector<size_t> from;
    for (size_t k : others) from.push_back(c.raw.Size(k));
    std::string token = "fo" + std::to_string(100000 + i) + "k";
    auto start = Clock::now();
    c.clients[sender]->Send("PRIVMSG #bench :" + token + "\r\n");
    std::vector<double> at = c.raw.WaitAll(others, from, token, start, kShowMillis);
    if (std::find(at.begin(), at.end(), -1.0) != at.end()) break;
    samples.push_back(*std::max_element(at.begin(), at.end()));
    c.raw.Pump(kPaceMicros / 1000);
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

struct Options {
  std::string ngircd = "/usr/sbin/ngircd";
  int runs = 3;
  std::string part = "all";
  std::string label;
  std::string data;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--ngircd") o.ngircd = value;
    if (flag == "--runs") o.runs = std::max(1, std::atoi(value.c_str()));
    if (flag == "--part") o.part = value;
    if (flag == "--label") o.label = value;
    if (flag == "--data") o.data = value;
  }
  return o;
}

std::string RunRange(const std::vector<double>& values, const char* format) {
  if (values.empty()) return "";
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  return Format(format, Median(values), *low, *high);
}

void LatencyPart(const Options& o) {
  constexpr int kRounds = 100;
  Figure irc, two, sixtyFour, serve;
  std::vector<double> ratios, idleMedian, idleBusiest, bareMedian, idleRatios, wakes, rss, privateKiB, calls;
  int cadence = 0;
  for (int run = 0; run < o.runs; ++run) {
    std::vector<double> ircRun = IrcLatency(o.ngircd, kRounds);
    irc.AddRun(ircRun);
    {
      Channel c;
      std::vector<double> doorRun;
      if (c.Open(2)) doorRun = DoorLatency(c, kRounds);
      two.AddRun(doorRun);
      if (!ircRun.empty() && !doorRun.empty()) ratios.push_back(Median(doorRun) / Median(ircRun));
    }
    serve.AddRun(ServeFirstText(12));
    Channel c;
    if (!c.Open(kIdleDoors)) continue;
    sixtyFour.AddRun(DoorLatency(c, kRounds / 2));
    // Bare waits at the doors' own cadence, on pseudo-terminals of their own.
    cadence = CadenceMillis(*c.bbs);
    std::vector<std::unique_ptr<DoorProcess>> bare;
    for (int i = 0; i < kIdleDoors; ++i) {
      bare.push_back(std::make_unique<DoorProcess>(
          std::vector<std::string>{FloorProgram(), "idle", std::to_string(cadence)}, "/"));
    }
    c.raw.Pump(500);  // the last lines shown, every door back at its prompt
    IdleRun idle = IdleFigures(c, bare, kIdleSeconds);
    idleMedian.push_back(Median(idle.percent));
    bareMedian.push_back(Median(idle.barePercent));
    if (bareMedian.back() > 0) idleRatios.push_back(idleMedian.back() / bareMedian.back());
    idleBusiest.push_back(*std::max_element(idle.percent.begin(), idle.percent.end()));
    wakes.push_back(Median(idle.wakesPerSecond));
    rss.insert(rss.end(), idle.rss.begin(), idle.rss.end());
    privateKiB.insert(privateKiB.end(), idle.privateKiB.begin(), idle.privateKiB.end());
    double perTurn = SystemCallsPerQuietTurn(c.doors.back()->Pid(), 3);
    if (perTurn >= 0) calls.push_back(perTurn);
  }

  Row("irc_latency", "ngircd relay between two clients on loopback", MillisFigure(irc));
  Row("line_latency_2", "Enter on node A to the line on node B, 2 doors", MillisFigure(two));
  Row("latency_ratio", "2-door median / ngircd median of the same run",
      ratios.empty() ? "not measured (no server)" : RunRange(ratios, "median %.2f x (runs %.2f-%.2f x)"));
  Row("line_latency_64", "Enter on node A to the line on node B, 64 doors", MillisFigure(sixtyFour));
  Row("serve_first_text", "ziqhost serve: caller's name sent to the door's first text", MillisFigure(serve));
  if (idleMedian.empty()) return;
  Row("idle_cpu",
      std::to_string(kIdleDoors) + " doors idle at the prompt, " + std::to_string(kIdleSeconds) +
          " s, scheduler time",
      RunRange(idleMedian, "median %.4f %% of a core per door (runs %.4f-%.4f %%)") +
          Format(", busiest %.4f %%, %.1f wake-ups/s",
                 *std::max_element(idleBusiest.begin(), idleBusiest.end()), Median(wakes)));
  Row("idle_floor",
      std::to_string(kIdleDoors) + " bare waits in poll() at the same " + std::to_string(cadence) +
          " ms, side by side",
      RunRange(bareMedian, "median %.4f %% of a core each (runs %.4f-%.4f %%)"));
  Row("idle_ratio", "idle door / bare wait, median of each run", RunRange(idleRatios, "median %.2f x (runs %.2f-%.2f x)"));
  Row("idle_calls", "system calls per turn of an idle door's cadence (strace, 3 s)",
      calls.empty() ? "not measured (no strace)" : RunRange(calls, "median %.2f (runs %.2f-%.2f)"));
  Row("door_rss", "memory of a door at the prompt (64 doors)",
      Format("resident median %.2f MiB, max %.2f MiB; private median %.0f kB, max %.0f kB", Median(rss),
             *std::max_element(rss.begin(), rss.end()), Median(privateKiB),
             *std::max_element(privateKiB.begin(), privateKiB.end())));
}

// The channel sizes of the fan-out curves: recipients of one line.
constexpr int kCurve[] = {1, 16, 64, 128, 254};
constexpr size_t kCurvePoints = std::size(kCurve);

// One curve's samples per point, and each run's ratio to the floor.
struct Curve {
  Figure points[kCurvePoints];
  std::vector<double> ratios[kCurvePoints];
  std::vector<double> cpu[kCurvePoints];      // us per line and recipient, per run
  std::vector<double> idleCpu[kCurvePoints];  // the part of it the idle cadence costs
};

std::string FolderKind(const std::string& folder) {
  struct statfs fs {};
  if (statfs(folder.c_str(), &fs) != 0) return "?";
  if (fs.f_type == TMPFS_MAGIC) return "tmpfs";
  if (fs.f_type == EXT4_SUPER_MAGIC) return "ext4";
  char other[32];
  std::snprintf(other, sizeof other, "fs-%lx", static_cast<unsigned long>(fs.f_type));
  return other;
}

// Added time per added recipient between two channel sizes, in us.
double PerRecipient(const Figure& low, const Figure& high, int lowN, int highN) {
  return (Median(high.all) - Median(low.all)) * 1000.0 / (highN - lowN);
}

void FanOutPart(const Options& o) {
  constexpr int kRounds = 20;
  constexpr int kKinds = 2;  // the spool folder on the BBS's disk, in memory
  Curve doors[kKinds], floors[kKinds];
  Figure irc[kCurvePoints];
  std::vector<double> ircRatios[kCurvePoints];
  std::string kindName[kKinds];
  std::vector<std::string> misses;
  for (int run = 0; run < o.runs; ++run) {
    IrcChannel ircChannel;
    bool ircUp = ircChannel.server.Start(o.ngircd);
    for (int kind = 0; kind < kKinds; ++kind) {
      Channel c;
      if (!c.Create(kFanOutDoors, kind == 1)) continue;
      const std::string beside = kind == 1 ? "/dev/shm" : c.bbs->Dir();
      kindName[kind] = FolderKind(c.bbs->SpoolDir());
      for (size_t p = 0; p < kCurvePoints; ++p) {
        const int n = kCurve[p];
        if (!c.Grow(n + 1)) {
          misses.push_back("run " + std::to_string(run + 1) + ": the doors did not all start");
          break;
        }
        Floor floor(beside, n);
        FanOutPoint f = FanOut(c, floor, n, kRounds);
        if (!f.missed.empty()) {
          misses.push_back("run " + std::to_string(run + 1) + ", " + std::to_string(n) + " doors: " + f.missed);
        }
        const std::vector<double>& floorRun = f.floor;
        floors[kind].points[p].AddRun(floorRun);
        doors[kind].points[p].AddRun(f.doors);
        if (!floorRun.empty() && !f.doors.empty()) {
          doors[kind].ratios[p].push_back(Median(f.doors) / Median(floorRun));
          doors[kind].cpu[p].push_back(f.doorCpu);
          doors[kind].idleCpu[p].push_back(f.doorIdleCpu);
          floors[kind].cpu[p].push_back(f.floorCpu);
        }
        if (kind != 0 || !ircUp || !ircChannel.Grow(n + 1)) continue;
        std::vector<double> ircRun = IrcFanOut(ircChannel, n, kRounds);
        irc[p].AddRun(ircRun);
        if (!floorRun.empty() && !ircRun.empty()) ircRatios[p].push_back(Median(ircRun) / Median(floorRun));
      }
    }
  }

  for (int kind = 0; kind < kKinds; ++kind) {
    for (size_t p = 0; p < kCurvePoints; ++p) {
      const Figure& d = doors[kind].points[p];
      const Figure& f = floors[kind].points[p];
      if (d.all.empty() || f.all.empty()) continue;
      const double doorCpu = Median(doors[kind].cpu[p]);
      const double idleCpu = Median(doors[kind].idleCpu[p]);
      const double floorCpu = Median(floors[kind].cpu[p]);
      std::string figure = Format("doors %.2f ms, floor %.2f ms: ", Median(d.all), Median(f.all)) +
                           RunRange(doors[kind].ratios[p], "%.2f x floor (runs %.2f-%.2f x)") +
                           Format("; door p99 %.2f ms; CPU per line and door %.0f us (%.0f us of it the idle cadence), ",
                                  P99(d.all), doorCpu, idleCpu) +
                           Format("floor's %.0f us (%.2f x)", floorCpu, floorCpu > 0 ? doorCpu / floorCpu : 0);
      if (kind == 0 && !irc[p].all.empty()) {
        figure += Format("; ngircd %.2f ms, ", Median(irc[p].all)) +
                  RunRange(ircRatios[p], "%.2f x floor (runs %.2f-%.2f x)");
      }
      Row("fan_out_" + std::to_string(kCurve[p]) + "_" + kindName[kind] + o.label,
          "line to the last of " + std::to_string(kCurve[p]) + " doors, spool on " + kindName[kind] +
              (kind == 0 ? ", beside floor and ngircd" : ", beside floor"),
          figure);
    }
    for (size_t p = 1; p < kCurvePoints; ++p) {
      const Curve& d = doors[kind];
      const Curve& f = floors[kind];
      if (d.points[p].all.empty() || d.points[p - 1].all.empty() || f.points[p].all.empty()) continue;
      const double door = PerRecipient(d.points[p - 1], d.points[p], kCurve[p - 1], kCurve[p]);
      const double floor = PerRecipient(f.points[p - 1], f.points[p], kCurve[p - 1], kCurve[p]);
      std::string figure = Format("doors %.0f us, floor %.0f us: %.2f x", door, floor, door / floor);
      if (kind == 0 && !irc[p].all.empty() && !irc[p - 1].all.empty()) {
        figure += Format("; ngircd %.0f us", PerRecipient(irc[p - 1], irc[p], kCurve[p - 1], kCurve[p]));
      }
      Row("per_recipient_" + kindName[kind] + o.label,
          "added time per added door, " + std::to_string(kCurve[p - 1]) + " to " + std::to_string(kCurve[p]) +
              " doors",
          figure);
    }
  }
  for (const std::string& m : misses) Row("fan_out_missed" + o.label, "a line that did not reach every door", m);
  if (o.data.empty()) return;
  std::ofstream data(o.data);
  data << "# doors floor (spool on " << kindName[0] << "), doors floor (on " << kindName[1]
       << "), ngircd: median ms\n";
  for (size_t p = 0; p < kCurvePoints; ++p) {
    data << kCurve[p];
    for (int kind = 0; kind < kKinds; ++kind) {
      data << ' ' << Median(doors[kind].points[p].all) << ' ' << Median(floors[kind].points[p].all);
    }
    data << ' ' << Median(irc[p].all) << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const Options o = ParseOptions(argc, argv);
  if (o.part == "all" || o.part == "latency") LatencyPart(o);
  if (o.part == "all" || o.part == "fanout") FanOutPart(o);
  return 0;
}
