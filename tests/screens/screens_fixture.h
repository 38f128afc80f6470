// A door for the screens' unit tests: a caller whose keys come from a script
// of steps (each step may look at the screen before it types), the door's
// directory a fresh temporary one, and no host files (no nodes, no locking
// unless a test turns it on).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
#include "terminal/connection.h"
#include "terminal/terminal.h"

namespace ziq::test {

// Keys come from the steps one after another, each once the door has read
// everything before it; when the steps are done and the door still waits, the
// caller hangs up, so a screen that waits for more keys than the test gives
// ends instead of hanging.
class ScriptedCaller : public Connection {
 public:
  void Write(std::string_view bytes) override { sent.append(bytes); }
  size_t ReadAvailable(uint8_t* buffer, size_t size) override {
    if (keys.empty()) NextStep();
    size_t n = std::min(size, keys.size());
    std::memcpy(buffer, keys.data(), n);
    keys.erase(0, n);
    return n;
  }
  bool WaitInput(int, const int*, size_t, bool* extraReady) override {
    if (extraReady != nullptr) *extraReady = false;
    if (keys.empty()) NextStep();
    return !keys.empty() || !connected;
  }
  bool Connected() override { return connected; }

  std::vector<std::function<std::string()>> steps;
  size_t nextStep = 0;
  std::string keys;
  std::string sent;  // console mirror and caller-only output, in order
  bool connected = true;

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
    term.connection = &caller;
    term.clock = &SystemClock();
    term.servicePresent = true;
    term.sliceMillis = 1;
    term.console.Attach(&caller, Charset::Cp437);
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
  std::string ScreenText() const {
    std::string text;
    for (int row = 1; row <= kScreenRows; ++row) {
      std::string line;
      for (int col = 1; col <= kScreenColumns; ++col) {
        line.push_back(static_cast<char>(term.console.CellAt(col, row).ch));
      }
      line.erase(line.find_last_not_of(' ') + 1);
      text += line + "\n";
    }
    return text;
  }

  // How often text occurs in what the caller received.
  size_t SentCount(std::string_view text) {
    term.console.Flush();
    size_t count = 0;
    for (size_t p = caller.sent.find(text); p != std::string::npos;
         p = caller.sent.find(text, p + text.size())) {
      ++count;
    }
    return count;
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
