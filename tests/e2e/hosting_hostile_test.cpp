// Hostile telnet clients against `ziqhost serve`: a flood that never reads,
// forged names, thousands of dropped connections, and a host that is killed.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/support/door_harness.h"
#include "tests/support/loopback.h"

namespace ziq::test {
namespace {

// A field of /proc/PID/status in kB (VmHWM: the peak resident size).
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

long OpenDescriptors(pid_t pid) {
  std::error_code ec;
  auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
  return ec ? -1 : std::distance(it, std::filesystem::directory_iterator{});
}

// A raw connection that sends and never reads, with a small receive buffer
// so that the host's answers pile up on the host's side.
int NeverReadingConnection(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address = LoopbackAddress(port);
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

// Sends without waiting; what the host does not take is dropped.
size_t SendSome(int fd, const std::string& bytes) {
  ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool WaitNodeName(const TestBbs& bbs, int node, const std::string& name) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (ReadNodeRecord(bbs, node).UserName() != name) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(HostileClients, AFloodThatNeverReadsKeepsTheHostSmallAndTheOthersTalking) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, false, "utf8", kEveryAddress);
  ASSERT_NE(host.Port(), 0);
  auto alice = Call(host, "alice\r\n");
  auto bob = Call(host, "bob\r\n");
  long before = StatusKb(host.Pid(), "VmHWM");

  // At the name prompt: far more than 25 characters, and options the host
  // refuses, each of which asks for an answer.
  std::string flood(64 * 1024, 'A');
  for (size_t i = 0; i + 3 <= 16 * 1024; i += 3) {
    flood[i] = kIac;
    flood[i + 1] = static_cast<char>(i % 2 ? kDo : kWill);
    flood[i + 2] = static_cast<char>(100 + i % 100);
  }
  // One floods the name prompt, one its door, and one, refused because every
  // node is taken, the goodbye that never leaves.
  int flooders[] = {NeverReadingConnection(host.Port()), NeverReadingConnection(host.Port()),
                    NeverReadingConnection(host.Port())};
  ASSERT_TRUE(host.WaitLog("on node 4"));
  ASSERT_TRUE(host.WaitLog("refused"));
  SendSome(flooders[1], "flooder\r\n");
  ASSERT_TRUE(WaitNodeName(bbs, 4, "FLOODER"));
  size_t sent = 0;
  auto end = Clock::now() + std::chrono::seconds(4);
  for (int round = 0; Clock::now() < end; ++round) {
    for (int fd : flooders) sent += SendSome(fd, flood);
    if (round % 200 == 0) {
      std::string line = "still talking " + std::to_string(round);
      alice->Type(line + "\r\n");
      ASSERT_TRUE(bob->WaitFor("ALICE: " + line)) << "after " << sent << " bytes of flood";
    }
    host.ReadLog();
  }
  long after = StatusKb(host.Pid(), "VmHWM");
  std::printf("a flood of %zu bytes: the host's peak resident size went from %ld kB to %ld kB\n",
              sent, before, after);
  EXPECT_LT(after - before, 32 * 1024) << "peak grew from " << before << " kB to " << after
                                        << " kB; the flood sent " << sent << " bytes";
  bob->Type("and back\r\n");
  EXPECT_TRUE(alice->WaitFor("BOB: and back"));
  for (int fd : flooders) close(fd);
}

// Freed memory that the address sanitizer holds back for a while counts as
// resident, so a sanitized host is allowed more.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kAllowedGrowthKb = 64 * 1024;
#else
constexpr long kAllowedGrowthKb = 8 * 1024;
#endif

TEST(HostileClients, TenThousandDroppedConnectionsLeakNothingAndEveryNodeComesBack) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, false, "utf8", kEveryAddress);
  ASSERT_NE(host.Port(), 0);
  {
    TelnetClient warm(host.Port());
    ASSERT_TRUE(warm.WaitFor("Your name:"));
  }
  ASSERT_TRUE(host.WaitLog("disconnect"));
  long descriptors = OpenDescriptors(host.Pid());
  long resident = StatusKb(host.Pid(), "VmRSS");
  const int kConnections = 10000;
  auto deadline = Clock::now() + std::chrono::seconds(180);
  for (int i = 0; i < kConnections; ++i) {
    int fd = ConnectLoopback(host.Port());
    ASSERT_GE(fd, 0) << i;
    if (i % 2 == 0) {  // half of them reset instead of closing
      linger reset{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    if (i % 3 == 0) send(fd, "half a na", 9, MSG_NOSIGNAL);
    close(fd);
    if (i % 100 == 0) host.ReadLog();
    ASSERT_LT(Clock::now(), deadline) << "only " << i << " connections in the time";
  }
  // Every connection is taken and let go (the warm-up one too), or refused
  // while both nodes are still held by connections not yet seen to close; a
  // refused one is logged when it comes and closed a moment later.
  auto disconnects = [&host] {
    size_t count = 0;
    for (const char* word : {"disconnect ", "refused "}) {
      for (size_t at = host.Log().find(word); at != std::string::npos;
           at = host.Log().find(word, at + 1)) {
        ++count;
      }
    }
    return count;
  };
  auto settled = Clock::now() + std::chrono::seconds(60);
  while ((disconnects() < kConnections + 1u || OpenDescriptors(host.Pid()) > descriptors) &&
         Clock::now() < settled) {
    host.ReadLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(disconnects(), kConnections + 1u);
  EXPECT_EQ(OpenDescriptors(host.Pid()), descriptors);
  long grown = StatusKb(host.Pid(), "VmRSS") - resident;
  std::printf("%d connections: the host's resident size grew by %ld kB\n", kConnections, grown);
  EXPECT_LT(grown, kAllowedGrowthKb);
  auto caller = std::make_unique<TelnetClient>(host.Port());
  EXPECT_TRUE(caller->WaitFor("node 1"));
  caller->Type("carol\r\n");
  EXPECT_TRUE(caller->WaitFor("You're in the MAIN channel."));
  TelnetClient second(host.Port());
  EXPECT_TRUE(second.WaitFor("node 2"));
  second.Type("dave\r\n");
  EXPECT_TRUE(second.WaitFor("You're in the MAIN channel."));
}

TEST(HostileClients, ANameThatCouldForgeLinesIsRefusedWithAClearMessage) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs);
  ASSERT_NE(host.Port(), 0);
  auto alice = Call(host, "alice\r\n");
  TelnetClient mallory(host.Port());
  ASSERT_TRUE(mallory.WaitFor("Your name:"));
  mallory.Type("X\\crALICE\r\n");
  EXPECT_TRUE(mallory.WaitFor("That name holds a backslash"));
  // Only blanks, or only control bytes, are no name: asked again.
  mallory.Type("    \r\n\x01\x02\x03\x04\r\n");
  mallory.Type(std::string(300, 'M') + "\r\n");
  EXPECT_TRUE(mallory.WaitFor("You're in the MAIN channel."));
  EXPECT_TRUE(alice->WaitFor(std::string(25, 'M') + " just joined"));
  mallory.Type("hello\r\n");
  EXPECT_TRUE(alice->WaitFor(std::string(25, 'M') + ": hello"));
  EXPECT_EQ(ReadNodeRecord(bbs, 2).UserName(), std::string(25, 'M'));
}

TEST(HostileClients, AHostThatEndsAbnormallyHasItsNodesFreedAtTheNextStart) {
  TestBbs bbs({"--nodes", "3"});
  {
    ServeProcess host(bbs);
    ASSERT_NE(host.Port(), 0);
    auto alice = Call(host, "alice\r\n");
    auto bob = Call(host, "bob\r\n");
    // A second host on the same system would seat callers on the same nodes.
    std::string output;
    // One that is not refused serves on; the bound ends it and the test fails.
    EXPECT_EQ(TestBbs::Ziqhost({"serve", bbs.Dir(), "--port", "0"}, &output, 20000), 1);
    EXPECT_NE(output.find("another ziqhost serve is hosting"), std::string::npos) << output;
    kill(host.Pid(), SIGKILL);  // the destructor reaps it
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the doors see the hang-up
  EXPECT_FALSE(ReadNodeRecord(bbs, 1).UserName().empty());
  ServeProcess next(bbs);
  ASSERT_NE(next.Port(), 0);
  EXPECT_TRUE(WaitNodeFree(bbs, 1));
  EXPECT_TRUE(WaitNodeFree(bbs, 2));
  TelnetClient carol(next.Port());
  EXPECT_TRUE(carol.WaitFor("node 1"));
  carol.Type("carol\r\n");
  EXPECT_TRUE(carol.WaitFor("You're in the MAIN channel."));
}

// The processes whose parent is pid.
std::vector<pid_t> ChildPids(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    size_t close = text.rfind(')');
    int parent = 0;
    char state = 0;
    if (close != std::string::npos &&
        std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid &&
        state != 'Z') {
      children.push_back(std::atoi(entry.path().filename().c_str()));
    }
  }
  return children;
}

// The soft descriptor limit of a process, from /proc/PID/limits.
long SoftFileLimit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) == 0) return std::atol(line.c_str() + 14);
  }
  return -1;
}

// Runs the host with this descriptor limit, as `prlimit --nofile=SOFT:HARD` would.
std::function<void()> FileLimit(rlim_t soft, rlim_t hard) {
  return [soft, hard] {
    rlimit limit{soft, hard};
    setrlimit(RLIMIT_NOFILE, &limit);
  };
}

// A burst of connections opened at once and read until each is greeted or
// closed; what each was told.
class Burst {
 public:
  Burst(int port, int count) {
    for (int i = 0; i < count; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in address = LoopbackAddress(port);
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      ends_.push_back({fd, "", false});
    }
  }
  ~Burst() {
    for (End& e : ends_) {
      if (e.fd >= 0) close(e.fd);
    }
  }
  // Reads what has come; true once every connection is greeted or closed.
  bool Pump() {
    bool settled = true;
    for (End& e : ends_) {
      if (e.closed || Greeted(e)) continue;
      char buffer[512];
      ssize_t n;
      while ((n = recv(e.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        e.said.append(buffer, static_cast<size_t>(n));
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) e.closed = true;
      settled = settled && (e.closed || Greeted(e));
    }
    return settled;
  }
  int Count(const std::function<bool(const std::string& said, bool closed)>& which) const {
    return static_cast<int>(std::count_if(ends_.begin(), ends_.end(),
                                          [&](const End& e) { return which(e.said, e.closed); }));
  }

 private:
  struct End {
    int fd;
    std::string said;
    bool closed;
  };
  static bool Greeted(const End& e) { return e.said.find("Your name:") != std::string::npos; }
  std::vector<End> ends_;
};

bool Holds(const std::string& said, const char* text) { return said.find(text) != std::string::npos; }

// Connections beyond what the host's descriptors allow are turned away with
// a word, the host never exits for it, and two callers go on talking. With
// many free nodes the descriptors run out first; with few the nodes do.
TEST(HostileClients, ABurstOfConnectionsAtTheDescriptorLimitIsTurnedAwayWhileOthersTalk) {
  struct Case {
    rlim_t limit;
    int nodes, burst;
    bool descriptorsRunOut;
  } cases[] = {{32, 40, 80, true}, {64, 100, 200, true}, {1024, 4, 600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", " + std::to_string(c.nodes) +
                 " nodes, burst of " + std::to_string(c.burst));
    TestBbs bbs({"--nodes", std::to_string(c.nodes)});
    ServeProcess host(bbs, false, "utf8", kEveryAddress, FileLimit(c.limit, c.limit));
    ASSERT_NE(host.Port(), 0);
    auto alice = Call(host, "alice\r\n");
    auto bob = Call(host, "bob\r\n");
    long before = StatusKb(host.Pid(), "VmHWM");
    // All at once: they wait in the listen queue while the host is stopped.
    kill(host.Pid(), SIGSTOP);
    Burst burst(host.Port(), c.burst);
    kill(host.Pid(), SIGCONT);
    bool settled = false;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (int line = 0; !settled || line < 5; ++line) {
      ASSERT_LT(Clock::now(), deadline) << "the burst never settled";
      alice->Type("line " + std::to_string(line) + "\r\n");
      ASSERT_TRUE(bob->WaitFor("ALICE: line " + std::to_string(line)));
      settled = burst.Pump();
      host.ReadLog();
    }
    EXPECT_EQ(kill(host.Pid(), 0), 0) << host.Log() << host.Errors();
    long after = StatusKb(host.Pid(), "VmHWM");
    const int greeted = burst.Count([](const std::string& said, bool) { return Holds(said, "Your name:"); });
    const int nodesBusy = burst.Count([&c](const std::string& said, bool closed) {
      return closed && Holds(said, ("all " + std::to_string(c.nodes) + " lines are busy").c_str());
    });
    const int turnedAway = burst.Count([](const std::string& said, bool closed) {
      return closed && Holds(said, "cannot take another call");
    });
    std::printf("limit %d, %d nodes, burst of %d: %d greeted, %d told all lines are busy, %d turned "
                "away for descriptors; the host's peak resident size went from %ld kB to %ld kB\n",
                static_cast<int>(c.limit), c.nodes, c.burst, greeted, nodesBusy, turnedAway, before,
                after);
    EXPECT_EQ(greeted + nodesBusy + turnedAway, c.burst);
    if (c.descriptorsRunOut) {
      EXPECT_GT(greeted, 0);
      EXPECT_GT(turnedAway, 0);
    } else {
      EXPECT_EQ(greeted, c.nodes - 2);
    }
    EXPECT_EQ(host.Errors().find("poll failed"), std::string::npos) << host.Errors();
    bob->Type("still here\r\n");
    EXPECT_TRUE(alice->WaitFor("BOB: still here"));
  }
}

TEST(HostileClients, TheHostTakesTheWholeDescriptorLimitButItsDoorsKeepTheirOwn) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, false, "utf8", {}, FileLimit(64, 4096));
  ASSERT_NE(host.Port(), 0);
  EXPECT_EQ(SoftFileLimit(host.Pid()), 4096);
  auto alice = Call(host, "alice\r\n");
  std::vector<pid_t> doors = ChildPids(host.Pid());
  ASSERT_EQ(doors.size(), 1u);
  EXPECT_EQ(SoftFileLimit(doors[0]), 64);
}

// `ziqhost serve DIR --port 0` run to its end with what it says on either
// stream; SIGTERM after termAfterMillis when given. The exit code, 128+n for
// signal n, or -1 when it has not ended within timeoutMillis (it is killed).
int ServeToEnd(const TestBbs& bbs, std::string& said, int termAfterMillis = -1,
               int timeoutMillis = 10000) {
  int out[2];
  if (pipe(out) != 0) return -2;
  const std::string program = std::string(ZIQ_BUILD_DIR) + "/ziqhost";
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    EndWithTestProgram(parent);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execl(program.c_str(), program.c_str(), "serve", bbs.Dir().c_str(), "--port", "0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  const auto start = Clock::now();
  bool termed = false;
  int code = -1;
  for (;;) {
    char buffer[1024];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(n));
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      code = ExitCode(status);
      break;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (termAfterMillis >= 0 && !termed && elapsed.count() >= termAfterMillis) {
      kill(pid, SIGTERM);
      termed = true;
    }
    if (elapsed.count() >= timeoutMillis) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(out[0]);
  return code;
}

TEST(HostileFilesAtStart, SomethingOtherThanAPlainFileAtTheSeatListStopsTheHostWithOneLine) {
  TestBbs bbs({"--nodes", "2"});
  const std::string seats = bbs.Dir() + "/ziqhost.seats";
  struct Case {
    const char* kind;
    std::function<void()> make;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(seats.c_str(), 0644), 0); }},
      {"a folder", [&] { ASSERT_EQ(mkdir(seats.c_str(), 0755), 0); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(seats);
    c.make();
    std::string said;
    EXPECT_EQ(ServeToEnd(bbs, said), 1) << c.kind << ": " << said;
    EXPECT_NE(said.find("ziqhost.seats"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  // Once it is moved away the host starts and makes its own.
  std::filesystem::remove_all(seats);
  ServeProcess host(bbs);
  ASSERT_NE(host.Port(), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(seats));
}

// Whatever start-up may wait on (here a FIFO where a node's configuration
// should be), Ctrl-C and SIGTERM still end the host.
TEST(HostileFilesAtStart, AHostWaitingOnAFileAtStartStillStopsOnSigterm) {
  TestBbs bbs({"--nodes", "3"});
  std::filesystem::remove(bbs.NodeDir(2) + "CONFIG.SL2");
  ASSERT_EQ(mkfifo((bbs.NodeDir(2) + "CONFIG.SL2").c_str(), 0644), 0);
  std::ofstream(bbs.Dir() + "/ziqhost.seats") << "2\n";
  std::string said;
  EXPECT_EQ(ServeToEnd(bbs, said, 500), 128 + SIGTERM) << said;
}

TEST(HostileFilesAtStart, SeatListEntriesNamingNoNodeAreDroppedWithOneLineAndTheHostStarts) {
  TestBbs bbs({"--nodes", "4", "--user", "2=ALICE", "--user", "3=BOB"});
  ASSERT_EQ(ReadNodeRecord(bbs, 2).UserName(), "ALICE");
  // Left by a host of a larger system, or by nobody's host at all.
  std::ofstream(bbs.Dir() + "/ziqhost.seats")
      << "2\n7\n\n0\n-1\nabc\n 3\n300\n99999999999999999999\n\x01\xff\n";
  ServeProcess host(bbs);
  ASSERT_NE(host.Port(), 0);
  EXPECT_TRUE(WaitNodeFree(bbs, 2));
  EXPECT_EQ(ReadNodeRecord(bbs, 3).UserName(), "BOB");  // " 3" is no entry of the host's
  ASSERT_TRUE(host.WaitErrors("dropped 8 entries"));
  const std::string& errors = host.Errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  for (const char* shown : {"\"7\"", "\"0\"", "\"-1\"", "\"abc\"", "\" 3\""}) {
    EXPECT_NE(errors.find(shown), std::string::npos) << shown << " in " << errors;
  }
  EXPECT_EQ(errors.find('\x01'), std::string::npos) << errors;
  auto carol = Call(host, "carol\r\n");
  EXPECT_EQ(ReadNodeRecord(bbs, 1).UserName(), "CAROL");
}

}  // namespace
}  // namespace ziq::test
