#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "conference/spool.h"
#include "tests/conference/conference_fixture.h"

namespace ziq {
namespace {

// Writers append to node 1's spool from processes of their own while node 1
// takes its spool over again and again: every line arrives exactly once.
TEST(SpoolTakeOver, EveryLineArrivesExactlyOnceWhileOthersAppend) {
  constexpr int kWriters = 4;
  constexpr int kLinesEach = 400;
  test::ConferenceDoor t(kWriters + 1, 1);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kLinesEach; ++i) {
        SendToNode(t.door, "\\lcW" + std::to_string(w) + "\\gy:\\cy " + std::to_string(i) + "\\cr", 1);
      }
      _exit(0);
    }
    writers.push_back(pid);
  }

  std::map<std::string, int> seen;
  int takes = 0;
  auto take = [&] {
    for (const std::string& line : TakeSpoolLines(t.door)) ++seen[line];
    ++takes;
  };
  size_t running = writers.size();
  while (running > 0) {
    take();
    for (pid_t& pid : writers) {
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = 0;
        --running;
      }
    }
  }
  take();

  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLinesEach));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kLinesEach; ++i) {
      std::string line = "\\lcW" + std::to_string(w) + "\\gy:\\cy " + std::to_string(i) + "\\cr";
      auto found = seen.find(line);
      ASSERT_NE(found, seen.end()) << line << " lost";
      EXPECT_EQ(found->second, 1) << line;
    }
  }
  EXPECT_GT(takes, 1);
  EXPECT_FALSE(test::FileExists(t.Spool(1)));
}

}  // namespace
}  // namespace ziq
