// Hostile telnet clients against `ziqhost serve`: a flood that never reads,
// forged names, thousands of dropped connections, and a host that is killed.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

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
  ServeProcess host(bbs);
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
  ServeProcess host(bbs);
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
    EXPECT_EQ(TestBbs::Ziqhost({"serve", bbs.Dir(), "--port", "0"}, &output), 1);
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

// `ziqhost serve DIR --port 0` run to its end with what it says on either
// stream; SIGTERM after termAfterMillis when given. The exit code, 128+n for
// signal n, or -1 when it has not ended within timeoutMillis (it is killed).
int ServeToEnd(const TestBbs& bbs, std::string& said, int termAfterMillis = -1,
               int timeoutMillis = 10000) {
  int out[2];
  if (pipe(out) != 0) return -2;
  const std::string program = std::string(ZIQ_BUILD_DIR) + "/ziqhost";
  pid_t pid = fork();
  if (pid == 0) {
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
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
