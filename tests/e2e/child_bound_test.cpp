// The bound on every wait for a program's end: a program that never ends is
// killed, with what it started, and its test fails within the test's time.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ziq::test
