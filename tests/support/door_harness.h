// Real door processes on pseudo-terminals against a test BBS made by
// `ziqhost init`, each caller's screen read through a terminal emulator.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/vterm_screen.h"

namespace ziq::test {

// A test BBS in a fresh short temporary directory (CONFIG.SL2 holds at most
// 45 characters of the data directory), removed by the destructor.
class TestBbs {
 public:
  // args: the options of `ziqhost init` (e.g. {"--nodes", "4", "--user", "1=ALICE"}).
  explicit TestBbs(const std::vector<std::string>& args = {});
  ~TestBbs();
  const std::string& Dir() const { return dir_; }
  std::string DoorDir() const { return dir_ + "/door"; }
  std::string DataDir() const { return dir_ + "/data"; }
  std::string SpoolDir() const { return dir_ + "/spool/"; }
  std::string NodeDir(int node) const { return dir_ + "/node" + std::to_string(node) + "/"; }
  // Runs `ziqhost` with the arguments; returns its exit code, -1 (a failure
  // of the test) when it has not ended within the bound.
  static int Ziqhost(const std::vector<std::string>& args, std::string* output = nullptr,
                     int boundMillis = kChildBoundMillis);

 private:
  std::string dir_;
};

// The caller's window in character cells.
struct WindowSize {
  int columns = 80;
  int rows = 25;
};

class DoorProcess {
 public:
  // Starts qx_ziq for the node on a new pty (80x25 unless given): current
  // directory the door folder, parameters SPOOLDIR CHANNEL NODEDIR;
  // ZIQ_CHARSET=utf8. With a stderrFile, stderr goes to that file (a host's
  // log) instead of the pty.
  DoorProcess(const TestBbs& bbs, int node, std::string channel = "",
              std::vector<std::string> extraEnv = {}, std::string stderrFile = "",
              WindowSize size = {});
  // Any program on a pty (the setup program, for one).
  DoorProcess(const std::vector<std::string>& argv, const std::string& cwd,
              std::vector<std::string> env = {}, WindowSize size = {});
  ~DoorProcess();  // kills the process if it still runs

  void Type(std::string_view keys);
  // Reads output into the screen until the text shows anywhere on it or the
  // timeout passes; false on timeout (the screen dump goes to the test log).
  bool WaitFor(std::string_view text, int timeoutMillis = 10000);
  // Reads output until the text occurs in the transcript count times.
  bool WaitForCount(std::string_view text, int count, int timeoutMillis = 10000);
  // Reads whatever arrives for the given time.
  void Pump(int millis);
  VtermScreen& Screen() { return *screen_; }
  const std::string& Transcript() const { return transcript_; }
  void HangUp();  // closes the caller's side of the pty
  // The caller resizes the window: the pty's size (the program gets SIGWINCH)
  // and the emulator's.
  void Resize(WindowSize size);
  // Only the pty's size: for windows larger than an emulator should be.
  void ResizeWindowOnly(WindowSize size);
  // The exit code once the process ended, -1 on timeout, 128+n for signal n.
  int WaitExit(int timeoutMillis = 10000);
  pid_t Pid() const { return pid_; }
  // The pty's master side, for a reader of the raw bytes (the benchmarks);
  // what is read there passes this object by.
  int Master() const { return master_; }

 private:
  void Start(const std::vector<std::string>& argv, const std::string& cwd,
             const std::vector<std::string>& env, WindowSize size,
             const std::string& stderrFile = "");
  bool ReadSome(int timeoutMillis);

  pid_t pid_ = -1;
  int master_ = -1;
  int exitCode_ = -2;
  std::unique_ptr<VtermScreen> screen_;
  std::string transcript_;
};

}  // namespace ziq::test
