#include <fcntl.h>
#include <sys/stat.h>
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

// A quiet door lists its spool folder for another spelling of its file only
// when the folder has changed since the last listing, and looks at it at
// most once a second. A change that leaves the folder's time as it was
// (within one tick of the file system's clock) is found too, because a
// listing made right after a change is not relied on.
TEST(SpoolTakeOver, AFileInAnotherLetterCaseIsFoundAfterAnyChangeOfTheFolder) {
  const struct {
    const char* name;
    bool folderTimeKept;
  } cases[] = {
      {"the folder's time moves on", false},
      {"the folder's time stays, listed right after a change", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ConferenceDoor t(2, 1);
    const std::string folder = t.dir;
    if (!c.folderTimeKept) {
      timespec anHourAgo[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), anHourAgo, 0), 0);
    }
    EXPECT_TRUE(TakeSpoolLines(t.door).empty());
    EXPECT_TRUE(TakeSpoolLines(t.door).empty());
    struct stat before {};
    ASSERT_EQ(stat(folder.c_str(), &before), 0);
    test::WriteFileText(folder + "/NODE1.TEL", "\\lcCAROL\\gy:\\cy upper case\r\n");
    if (c.folderTimeKept) {
      timespec asBefore[2] = {{0, UTIME_OMIT}, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), asBefore, 0), 0);
    }
    std::vector<std::string> lines;
    for (int poll = 0; poll < 50 && lines.empty(); ++poll) {  // a bound against a hang only
      if (poll > 0) usleep(100 * 1000);
      lines = TakeSpoolLines(t.door);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("upper case"), std::string::npos);
    EXPECT_FALSE(test::FileExists(folder + "/NODE1.TEL"));
  }
}

}  // namespace
}  // namespace ziq
