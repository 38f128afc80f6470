// A spool file of hundreds of MiB, as anyone who can write the spool folder
// can leave one: the door reads and shows it a bounded piece at a time, so
// that its memory stays small whatever the file holds, every line is shown
// exactly once, and a door stopped halfway leaves on disk every line it has
// not shown.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/stress/stress_support.h"

namespace ziq::test {
namespace {

// 1024 lines of 256 KiB: 256 MiB. A line is shown cut to 255 characters, so
// the screen gets a little of each; every eighth line is short.
constexpr int kLines = 1024;
constexpr size_t kLongLineBytes = 256 * 1024;

// Freed memory that the address sanitizer holds back for a while counts as
// resident, so a sanitized door is allowed more.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kAllowedPeakKb = 64 * 1024;
#else
constexpr long kAllowedPeakKb = 32 * 1024;
#endif

std::string Token(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "T%04d@", i);
  return text;
}

// Written beside the spool file and renamed into place, so that the door
// meets it whole.
void WriteHugeSpool(const TestBbs& bbs) {
  const std::string path = bbs.SpoolDir() + "node1.tel";
  {
    std::ofstream out(path + ".part", std::ios::binary);
    const std::string padding(kLongLineBytes, 'x');
    for (int i = 0; i < kLines; ++i) {
      out << "\\lcMALLORY\\gy:\\cy " << Token(i) << ' ';
      if (i % 8 != 0) out << padding;
      out << "\r\n";
    }
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(rename((path + ".part").c_str(), path.c_str()), 0);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

long PeakResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The tokens of the lines a spool file still holds.
std::set<std::string> TokensIn(const std::string& path) {
  std::set<std::string> tokens;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(" T");
    if (at != std::string::npos && line.size() >= at + 7) tokens.insert(line.substr(at + 1, 6));
  }
  return tokens;
}

TEST(HugeSpool, EveryLineIsShownOnceAndTheDoorsMemoryStaysSmall) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE"});
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  WriteHugeSpool(bbs);

  ASSERT_TRUE(alice.WaitForCount(Token(kLines - 1), 1, 120000));
  alice.Pump(300);
  const long peak = PeakResidentKb(alice.Pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kAllowedPeakKb) << "peak resident memory in kB";
  std::string notOnce;
  for (int i = 0; i < kLines; ++i) {
    const size_t count = CountIn(alice.Transcript(), Token(i));
    if (count != 1) notOnce += " " + Token(i) + " x" + std::to_string(count);
  }
  EXPECT_EQ(notOnce, "") << "lines not shown exactly once";
  EXPECT_FALSE(Exists(bbs.SpoolDir() + "node1.tel"));
  EXPECT_FALSE(Exists(bbs.SpoolDir() + "node1.tel.own"));
  std::cerr << "door's peak resident memory: " << peak << " kB\n";

  // The door goes on as usual afterwards.
  alice.Type("/tim\r");
  EXPECT_TRUE(alice.WaitFor("minutes"));
}

// Nobody reads ALICE's terminal once a part of the file is shown, so her
// door stops halfway, blocked on its output; then it is killed. What it has
// not shown is still on disk under the take-over's name.
TEST(HugeSpool, ADoorStoppedHalfwayLeavesWhatItHasNotShownOnDisk) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE"});
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  WriteHugeSpool(bbs);

  ASSERT_TRUE(alice.WaitForCount(Token(kLines / 4), 1, 120000));
  usleep(300 * 1000);  // the door writes on until its terminal takes no more
  ASSERT_EQ(kill(alice.Pid(), SIGKILL), 0);
  alice.WaitExit();
  alice.Pump(300);  // what reached the terminal before the kill

  const std::set<std::string> onDisk = TokensIn(bbs.SpoolDir() + "node1.tel.own");
  int shown = 0;
  int lost = 0;
  std::string firstLost;
  for (int i = 0; i < kLines; ++i) {
    const bool seen = CountIn(alice.Transcript(), Token(i)) > 0;
    shown += seen ? 1 : 0;
    if (seen || onDisk.count(Token(i)) == 1) continue;
    if (lost++ == 0) firstLost = Token(i);
  }
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, kLines) << "the door was not stopped halfway";
  EXPECT_EQ(lost, 0) << "lines neither shown nor on disk, the first " << firstLost;
}

}  // namespace
}  // namespace ziq::test
