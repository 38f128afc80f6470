// The telnet host: real callers over loopback telnet connections to
// `ziqhost serve`, each caller's screen read through a terminal emulator.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

using Clock = std::chrono::steady_clock;

// `ziqhost serve DIR --port 0` with its log read from a pipe; the port it
// took is read from its first line.
class ServeProcess {
 public:
  explicit ServeProcess(const TestBbs& bbs) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      setenv("ZIQ_CHARSET", "utf8", 1);
      std::string program = std::string(ZIQ_BUILD_DIR) + "/ziqhost";
      execl(program.c_str(), program.c_str(), "serve", bbs.Dir().c_str(), "--port", "0",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    log_ = out[0];
    fcntl(log_, F_SETFL, O_NONBLOCK);
    if (WaitLog("listening on 127.0.0.1:")) {
      size_t at = log_text_.find("127.0.0.1:") + 10;
      port_ = std::atoi(log_text_.c_str() + at);
    }
  }
  ~ServeProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (log_ >= 0) close(log_);
  }

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  const std::string& Log() const { return log_text_; }

  bool WaitLog(std::string_view text, int timeoutMillis = 10000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (log_text_.find(text) == std::string::npos) {
      if (Clock::now() >= deadline) {
        ADD_FAILURE() << "the host never logged \"" << text << "\"; its log:\n" << log_text_;
        return false;
      }
      pollfd p{log_, POLLIN, 0};
      poll(&p, 1, 50);
      char buffer[1024];
      ssize_t n = read(log_, buffer, sizeof buffer);
      if (n > 0) log_text_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // SIGTERM, then the exit code (-1 when it does not end in time).
  int Stop(int timeoutMillis = 20000) {
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        char buffer[1024];
        ssize_t n;
        while ((n = read(log_, buffer, sizeof buffer)) > 0) log_text_.append(buffer, static_cast<size_t>(n));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(20000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int log_ = -1;
  int port_ = 0;
  bool exited_ = false;
  std::string log_text_;
};

NodeRecord ReadNodeRecord(const TestBbs& bbs, int node) {
  NodeRecord r;
  std::ifstream in(bbs.DataDir() + "/NODES.SL2", std::ios::binary);
  in.seekg(node * static_cast<int>(NodeRecord::kSize));
  in.read(reinterpret_cast<char*>(r.bytes.data()), NodeRecord::kSize);
  return r;
}

// Polls the node table until the node's record is free (no name, no channel,
// status 0).
bool WaitNodeFree(const TestBbs& bbs, int node, int timeoutMillis = 15000) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    NodeRecord r = ReadNodeRecord(bbs, node);
    if (r.UserName().empty() && r.Channel().empty() && r.Status() == 0) return true;
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "node " << node << " still holds \"" << r.UserName() << "\" status "
                    << int(r.Status()) << " channel \"" << r.Channel() << "\"";
      return false;
    }
    usleep(50000);
  }
}

// The processes whose parent is pid.
int ChildCount(pid_t pid) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* e = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid &&
        state != 'Z') {
      ++count;
    }
  }
  closedir(proc);
  return count;
}

bool WaitChildCount(pid_t pid, int expected, int timeoutMillis = 15000) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (ChildCount(pid) != expected) {
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "the host has " << ChildCount(pid) << " children, not " << expected;
      return false;
    }
    usleep(50000);
  }
  return true;
}

// Connects and gives the name; waits for the door's channel summary.
std::unique_ptr<TelnetClient> Call(const ServeProcess& host, const std::string& keys) {
  auto caller = std::make_unique<TelnetClient>(host.Port());
  EXPECT_TRUE(caller->WaitFor("Your name:"));
  caller->Type(keys);
  EXPECT_TRUE(caller->WaitFor("You're in the MAIN channel."));
  return caller;
}

TEST(HostingServe, TwoCallersTalkAndTheNodeIsFreedWhenOneHangsUp) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs);
  ASSERT_NE(host.Port(), 0);

  auto alice = Call(host, std::string("alice\r\0", 7));
  auto bob = Call(host, "Bob\r\n");
  EXPECT_TRUE(bob->WaitFor("ALICE, is here with you."));
  EXPECT_TRUE(alice->WaitFor("BOB just joined this channel!"));
  EXPECT_TRUE(host.WaitLog("on node 2"));

  NodeRecord first = ReadNodeRecord(bbs, 1);
  EXPECT_EQ(first.UserName(), "ALICE");
  EXPECT_EQ(first.Status(), 2);
  EXPECT_EQ(first.Channel(), "MAIN");
  EXPECT_EQ(ReadNodeRecord(bbs, 2).UserName(), "BOB");

  alice->Type("Hello Bob\r\n");
  EXPECT_TRUE(bob->WaitFor("ALICE: Hello Bob"));
  bob->Type("Hi Alice\r\0");
  EXPECT_TRUE(alice->WaitFor("BOB: Hi Alice"));

  alice->HangUp();
  EXPECT_TRUE(bob->WaitFor("ALICE just left teleconference!"));
  EXPECT_TRUE(WaitNodeFree(bbs, 1));
  EXPECT_TRUE(host.WaitLog("disconnect"));
  EXPECT_TRUE(WaitChildCount(host.Pid(), 1));  // Bob's door only

  // The lowest free node goes to the next caller.
  TelnetClient carol(host.Port());
  EXPECT_TRUE(carol.WaitFor("node 1"));
}

// Seating a caller fills in time and logon but leaves the node's own RIP and
// unlimited-time settings as the system was made.
TEST(HostingServe, ANodeKeepsItsRipAndUnlimitedSettings) {
  TestBbs bbs({"--nodes", "2", "--rip", "1", "--unlimited", "1"});
  ServeProcess host(bbs);
  auto alice = Call(host, "alice\r\n");
  std::ifstream in(bbs.NodeDir(1) + "CONFIG.SL2", std::ios::binary);
  HostConfig config;
  in.read(reinterpret_cast<char*>(config.bytes.data()), static_cast<std::streamsize>(config.bytes.size()));
  EXPECT_TRUE(config.Rip());
  EXPECT_TRUE(config.Unlimited());
  EXPECT_EQ(config.MinutesLeft(), 60);
}

TEST(HostingServe, TheFifthCallerOfFourNodesIsRefused) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs);
  std::vector<std::unique_ptr<TelnetClient>> callers;
  for (int n = 1; n <= 4; ++n) {
    callers.push_back(std::make_unique<TelnetClient>(host.Port()));
    EXPECT_TRUE(callers.back()->WaitFor("node " + std::to_string(n)));
  }
  TelnetClient fifth(host.Port());
  EXPECT_TRUE(fifth.WaitFor("all 4 lines are busy"));
  EXPECT_TRUE(fifth.WaitClosed());
  EXPECT_TRUE(host.WaitLog("refused"));

  // A caller who leaves at the name prompt frees the node at once.
  callers[2]->HangUp();
  EXPECT_TRUE(host.WaitLog("disconnect"));
  TelnetClient next(host.Port());
  EXPECT_TRUE(next.WaitFor("node 3"));
}

TEST(HostingServe, OptionsTheHostDoesNotKnowAreRefusedAndNeverReachTheDoor) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs);
  auto bob = Call(host, "bob\r\n");
  TelnetClient alice(host.Port());
  ASSERT_TRUE(alice.WaitFor("Your name:"));
  EXPECT_TRUE(alice.Received("WILL 1"));   // echo
  EXPECT_TRUE(alice.Received("WILL 3"));   // suppress go-ahead
  EXPECT_TRUE(alice.Received("DO 31"));    // window size

  // Offers and requests of options the host does not know, a terminal type
  // report, and bare commands (NOP, interrupt, are-you-there), inside typing.
  const std::string unknown = {kIac, static_cast<char>(kWill), 24, kIac, static_cast<char>(kDo), 99};
  alice.Type(unknown);
  alice.Type(std::string("al") + kIac + '\xf1' + "ice" + kIac + '\xf4' + "\r\n");
  ASSERT_TRUE(alice.WaitFor("You're in the MAIN channel."));
  EXPECT_TRUE(alice.Received("DONT 24"));
  EXPECT_TRUE(alice.Received("WONT 99"));
  EXPECT_TRUE(bob->WaitFor("ALICE just joined this channel!"));

  const std::string ttype = {kIac, static_cast<char>(kSb), 24, 0, 'V', 'T', kIac, static_cast<char>(kSe)};
  alice.Type("ab" + ttype + "c" + kIac + '\xf6' + "d" + unknown + "e\r\n");
  EXPECT_TRUE(bob->WaitFor("ALICE: abcde"));
  // Nothing else arrived with the line: it ends where the typing ended.
  for (int row = 1; row <= 25; ++row) {
    std::string text = bob->Screen().Row(row);
    if (text.find("ALICE: ab") != std::string::npos) {
      EXPECT_EQ(text, "ALICE: abcde");
    }
  }
}

TEST(HostingServe, TheNamePromptEditsCutsAndRefusesANameInUse) {
  TestBbs bbs({"--nodes", "3"});
  ServeProcess host(bbs);
  auto first = Call(host, "Dave\r\n");

  TelnetClient second(host.Port());
  ASSERT_TRUE(second.WaitFor("Your name:"));
  second.Type("   \r\n");  // blank: asked again
  second.Type("dave\r\n");
  EXPECT_TRUE(second.WaitFor("DAVE is already here."));
  // Backspace rubs out, a cursor key is dropped, control bytes are not kept,
  // and the name stops at 25 characters.
  second.Type("Xy\x7f\x08" "Ev\x1b[A\x01" "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\r\n");
  ASSERT_TRUE(second.WaitFor("You're in the MAIN channel."));
  EXPECT_TRUE(first->WaitFor("EVABCDEFGHIJKLMNOPQRSTUVW just joined"));
  EXPECT_EQ(ReadNodeRecord(bbs, 2).UserName(), "EVABCDEFGHIJKLMNOPQRSTUVW");
}

TEST(HostingServe, StoppingTheHostHangsUpEveryDoorAndFreesTheNodes) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs);
  auto alice = Call(host, "alice\r\n");
  auto bob = Call(host, "bob\r\n");
  TelnetClient waiting(host.Port());  // still at the name prompt
  ASSERT_TRUE(waiting.WaitFor("Your name:"));
  EXPECT_TRUE(WaitChildCount(host.Pid(), 2));

  EXPECT_EQ(host.Stop(), 0);
  EXPECT_NE(host.Log().find("stopped"), std::string::npos) << host.Log();
  for (auto* caller : {alice.get(), bob.get(), &waiting}) {
    EXPECT_TRUE(caller->WaitFor("shutting down"));
    EXPECT_TRUE(caller->WaitClosed());
  }
  for (int node = 1; node <= 3; ++node) EXPECT_TRUE(WaitNodeFree(bbs, node, 1000));
}

}  // namespace
}  // namespace ziq::test
