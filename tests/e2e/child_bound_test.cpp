// The bound on every wait for a program's end: a program that never ends is
// killed, with what it started, and its test fails within the test's time;
// a test program that is killed itself leaves nothing running.
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/web_browser.h"
#include "tests/support/child_process.h"
#include "tests/support/door_harness.h"
#include "tests/support/loopback.h"

namespace ziq::test {
namespace {

using Clock = std::chrono::steady_clock;

long MillisSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A host that nothing refuses (the only one on its system) serves until it
// is stopped: run as a program that should end, it is stopped by the bound.
TEST(ChildBound, AHostThatNeverEndsFailsItsTestWithinTheBound) {
  TestBbs bbs({"--nodes", "2"});
  static std::string output;
  static int code = 0;
  static const std::string dir = bbs.Dir();
  const auto start = Clock::now();
  EXPECT_NONFATAL_FAILURE(code = TestBbs::Ziqhost({"serve", dir, "--port", "0"}, &output, 1500),
                          "still ran after 1500 ms: killed");
  EXPECT_EQ(code, -1);
  EXPECT_LT(MillisSince(start), 10000);
  // It had started to serve, and serves no more.
  const size_t at = output.find("127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << output;
  const int port = std::atoi(output.c_str() + at + 10);
  ASSERT_GT(port, 0);
  const int fd = ConnectLoopback(port);
  EXPECT_LT(fd, 0) << "something still listens on port " << port;
  if (fd >= 0) close(fd);
}

TEST(ChildBound, WhatTheProgramStartedEndsWithIt) {
  char pattern[] = "/tmp/zqbXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  static const std::string pidFile = std::string(pattern) + "/pid";
  static int code = 0;
  EXPECT_NONFATAL_FAILURE(
      code = RunProgram({"/bin/sh", "-c", "sleep 100 & echo $! > " + pidFile + "; wait"}, nullptr, 500),
      "killed");
  EXPECT_EQ(code, -1);
  std::ifstream in(pidFile);
  pid_t sleeper = 0;
  ASSERT_TRUE(in >> sleeper);
  bool gone = false;
  for (int tries = 0; tries < 100 && !gone; ++tries) {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string text;
    gone = !std::getline(stat, text) || text.find(") Z ") != std::string::npos;  // ended or a zombie
    if (!gone) usleep(20000);
  }
  EXPECT_TRUE(gone) << "the program's own child " << sleeper << " still runs";
  unlink(pidFile.c_str());
  rmdir(pattern);
}

// Every process below pid, with its command name.
std::map<pid_t, std::string> Descendants(pid_t pid) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> names;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc != nullptr ? readdir(proc) : nullptr) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    size_t open = text.find('('), close = text.rfind(')');
    int parent = 0;
    char state = 0;
    if (open == std::string::npos || close == std::string::npos ||
        std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2 || state == 'Z') {
      continue;
    }
    pid_t child = std::atoi(e->d_name);
    parents[child] = parent;
    names[child] = text.substr(open + 1, close - open - 1);
  }
  if (proc != nullptr) closedir(proc);
  std::map<pid_t, std::string> below;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [child, parent] : parents) {
      if ((parent == pid || below.count(parent) > 0) && below.count(child) == 0) {
        below[child] = names[child];
        grew = true;
      }
    }
  }
  return below;
}

// Running, not ended and not a zombie waiting for its new parent to reap it.
bool Runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  return std::getline(stat, text) && text.find(") Z ") == std::string::npos;
}

size_t Named(const std::map<pid_t, std::string>& processes, const std::string& name) {
  size_t n = 0;
  for (const auto& [pid, comm] : processes) n += comm == name ? 1 : 0;
  return n;
}

// A test program that is killed in the middle of a test (a ctest timeout, a
// crash) takes along everything the test helpers started for it: the host
// with a caller's door, chromedriver with chromium and chromium's own
// processes, a door on a pseudo-terminal.
TEST(ChildBound, ATestProgramKilledMidTestLeavesNothingRunning) {
  TestBbs bbs({"--nodes", "3", "--user", "3=CAROL"});
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t program = fork();
  if (program == 0) {  // the test program, as far as the helpers know
    close(ready[0]);
    ServeProcess host(bbs, true);
    auto caller = Call(host, "alice\r\n");
    Browser page;
    page.Open("http://127.0.0.1:" + std::to_string(host.WebPort()) + "/");
    page.WaitFor("Your name:");
    DoorProcess door(bbs, 3);
    door.WaitFor("here with you");
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 120000), 1) << "the helpers never started";
  close(ready[0]);
  const std::map<pid_t, std::string> started = Descendants(program);
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  EXPECT_EQ(Named(started, "ziqhost"), 1u);
  EXPECT_EQ(Named(started, "chromedriver"), 1u);
  EXPECT_GE(Named(started, "chromium"), 3u);  // the browser, its zygotes, renderers
  EXPECT_GE(Named(started, "qx_ziq"), 2u);    // the host's caller's and the pty's own

  std::vector<pid_t> left;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  do {
    left.clear();
    for (const auto& [pid, name] : started) {
      if (Runs(pid)) left.push_back(pid);
    }
    if (!left.empty()) usleep(50000);
  } while (!left.empty() && Clock::now() < deadline);
  for (pid_t pid : left) {
    ADD_FAILURE() << started.at(pid) << " (" << pid << ") still runs after its test program was killed";
    kill(pid, SIGKILL);  // this test leaves nothing behind either
  }
}

}  // namespace
}  // namespace ziq::test
