// Drives the setup program's screens without a terminal: a fake keyboard
// hands out scripted keys one at a time and the console model is read back.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "setup/setup.h"
#include "terminal/connection.h"
#include "terminal/terminal.h"
#include "tests/support/console_text.h"

namespace ziq::test {

inline constexpr std::string_view kF1 = "\x1bOP", kF2 = "\x1bOQ", kF3 = "\x1bOR";
inline constexpr std::string_view kF9 = "\x1b[20~", kF10 = "\x1b[21~";
inline constexpr std::string_view kRight = "\x1b[C", kLeft = "\x1b[D", kUp = "\x1b[A";
// Not a key: when the script reaches it, the screen is noted (see Rig::looks).
inline constexpr std::string_view kLook = "\x1d";

// Thrown by the fake keyboard when the script has run out: the screen under
// test wanted more keys than the case gives it.
struct KeysExhausted : std::runtime_error {
  KeysExhausted() : std::runtime_error("the screen waited for more keys than scripted") {}
};

struct Look {
  std::string screen;  // all 25 rows, trailing blanks removed
  int depth = 0;       // window stack depth
  int cursorColumn = 0, cursorRow = 0;  // window-relative
};

class ScriptedKeyboard : public Connection {
 public:
  void Write(std::string_view bytes) override { output += bytes; }
  size_t ReadAvailable(uint8_t* buffer, size_t size) override;
  bool WaitInput(int timeoutMillis, const int* extraFds, size_t extraCount,
                 bool* extraReady) override;
  bool Connected() override { return true; }

  std::vector<std::string> keys;  // one key (or escape sequence) each
  size_t next = 0;
  std::string output;  // what the console mirrored
  std::vector<std::string> outputBeforeKey;  // output since the previous key, per key handed out
  class Rig* rig = nullptr;
};

// Splits a script into keys: an escape sequence is one key, every other byte one.
std::vector<std::string> SplitKeys(std::string_view script);

class Rig {
 public:
  Rig();
  // Opens the main window and the menu window, as the main menu leaves them.
  void OpenMenuState();
  // Runs a screen with the script; false when it wanted more keys than given.
  template <typename F>
  bool Run(std::string_view script, F&& screen) {
    keyboard.keys = SplitKeys(script);
    keyboard.next = 0;
    try {
      screen(setup);
    } catch (const KeysExhausted&) {
      return false;
    }
    return true;
  }
  bool AllKeysUsed() const;
  std::string ScreenText() const;
  Look TakeLook() const;

  ScriptedKeyboard keyboard;
  Terminal term;
  Setup setup{term, "", "", {}, {}};
  std::vector<Look> looks;
};

// A fresh temporary directory made current for the test, removed afterwards.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

void WriteFile(const std::string& name, std::string_view content);
// The file's content; "<missing>" when it does not exist.
std::string ReadFile(const std::string& name);

}  // namespace ziq::test
