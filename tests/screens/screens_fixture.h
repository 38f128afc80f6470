// A door for the screens' unit tests: a caller whose keys come from a script
// of steps (each step may look at the screen before it types), the door's
// directory a fresh temporary one, and no host files (no nodes, no locking
// unless a test turns it on).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "conference/door.h"
#include "host/host_files.h"
#include "host/shared_file.h"
#include "terminal/terminal.h"
#include "tests/support/console_text.h"
#include "tests/support/occurrences.h"
#include "tests/support/queued_caller.h"

namespace ziq::test {

// Keys come from the steps one after another, each once the door has read
// everything before it; when the steps are done and the door still waits, the
// caller hangs up, so a screen that waits for more keys than the test gives
// ends instead of hanging.
// What it sent holds the console mirror and the caller-only output, in order.
class ScriptedCaller : public QueuedCaller {
 public:
  size_t ReadAvailable(uint8_t* buffer, size_t size) override {
    if (keys.empty()) NextStep();
    return QueuedCaller::ReadAvailable(buffer, size);
  }
  bool WaitInput(int timeoutMillis, const int* extraFds, size_t extraCount, bool* extraReady) override {
    if (keys.empty()) NextStep();
    return QueuedCaller::WaitInput(timeoutMillis, extraFds, extraCount, extraReady);
  }

  std::vector<std::function<std::string()>> steps;
  size_t nextStep = 0;

 private:
  void NextStep() {
    if (nextStep < steps.size()) {
      keys = steps[nextStep++]();
    } else if (++idlePolls > kPatience) {
      connected = false;
    }
  }
  static constexpr int kPatience = 2000;
  int idlePolls = 0;
};

inline void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

class ScreensTest : public ::testing::Test {
 protected:
  ScreensTest() {
    ConnectCaller(term, caller, SystemClock(), &caller);
    // The shared-file layer without its start-up, which would register an
    // end-of-program report that outlives the fixture.
    host.share.terminal = &term;
    host.share.locks = &SystemLockService();
    door.ownName = "ALICE";
    door.currentChannel = "MAIN";
    door.currentLine = std::string(kNoCommand);

    char dirTemplate[] = "/tmp/zqscrXXXXXX";
    dir_ = mkdtemp(dirTemplate) != nullptr ? dirTemplate : "";
    oldDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~ScreensTest() override {
    std::filesystem::current_path(oldDir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Steps of the script: keys alone, or a look at the screen and then keys.
  void Keys(std::string keys) {
    caller.steps.push_back([keys] { return keys; });
  }
  void Step(std::function<std::string()> step) { caller.steps.push_back(std::move(step)); }

  // The local screen, rows joined with '\n', trailing blanks removed.
  std::string ScreenText() const { return test::ScreenText(term.console); }

  // How often text occurs in what the caller received.
  size_t SentCount(std::string_view text) {
    term.console.Flush();
    return Occurrences(caller.sent, text);
  }

  ScriptedCaller caller;
  Terminal term;
  Host host;
  Door door{term, host};

 private:
  std::string dir_;
  std::filesystem::path oldDir_;
};

}  // namespace ziq::test
