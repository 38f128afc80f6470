/*
 * Supplies the fake keyboard, the rig around it and the file helpers for the setup tests. The
 * keyboard is the terminal's connection, so it both feeds keys in and collects what the console
 * writes. Looks are taken while the screen under test asks for input, when its drawing for the
 * previous key is done.
 */
#include "tests/setup/setup_rig.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace ziq::test {

// Hands out at most one key per call. Looks are used up first, even at the script's end, where the
// call then returns 0. A key too long for the buffer stays in place for a later call.
size_t ScriptedKeyboard::ReadAvailable(uint8_t* buffer, size_t size) {
  while (next < keys.size() && keys[next] == kLook) {
    rig->looks.push_back(rig->TakeLook());
    ++next;
  }
  if (next >= keys.size() || size < keys[next].size()) return 0;
  const std::string& key = keys[next++];
  std::memcpy(buffer, key.data(), key.size());
  outputBeforeKey.push_back(output);
  output.clear();
  return key.size();
}

// Never blocks and ignores the timeout. With the script used up it throws, which unwinds the
// screen under test back to Rig::Run; otherwise a screen waiting for a key would hang the test.
bool ScriptedKeyboard::WaitInput(int, const int*, size_t extraCount, bool* extraReady) {
  for (size_t i = 0; i < extraCount; ++i) extraReady[i] = false;
  if (next >= keys.size()) throw KeysExhausted();
  return true;
}

// "9\x1b[20~\x1d" gives three keys: "9", the whole sequence up to its "~", and the look. A
// sequence cut off by the end of the script is kept as it stands.
std::vector<std::string> SplitKeys(std::string_view script) {
  std::vector<std::string> keys;
  size_t i = 0;
  while (i < script.size()) {
    size_t end = i + 1;
    if (script[i] == '\x1b' && end < script.size() && script[end] == 'O') {
      end = i + 3;
    } else if (script[i] == '\x1b' && end < script.size() && script[end] == '[') {
      ++end;
      while (end < script.size() && !std::isalpha(static_cast<unsigned char>(script[end])) &&
             script[end] != '~') {
        ++end;
      }
      ++end;
    }
    end = std::min(end, script.size());
    keys.emplace_back(script.substr(i, end - i));
    i = end;
  }
  return keys;
}

Rig::Rig() {
  // The keyboard and the terminal now hold pointers into this Rig, so it must not be copied or
  // moved.
  keyboard.rig = this;
  term.connection = &keyboard;
  term.clock = &SystemClock();
  term.console.Attach(&keyboard, Charset::Cp437);
}

void Rig::OpenMenuState() {
  // Colours come before each OpenWindow because the frame is drawn in the current ones.
  MainColours(setup);
  OpenWindow(setup, 1, 1, 79, 22);
  term.console.ClearWindow();
  MenuColours(setup);
  OpenWindow(setup, 20, 5, 60, 15);
  term.console.ClearWindow();
}

bool Rig::AllKeysUsed() const {
  // Looks left over do not count: one is taken only when another key is asked for, which a screen
  // that has returned no longer does.
  for (size_t i = keyboard.next; i < keyboard.keys.size(); ++i) {
    if (keyboard.keys[i] != kLook) return false;
  }
  return true;
}

std::string Rig::ScreenText() const { return test::ScreenText(term.console); }

Look Rig::TakeLook() const {
  return Look{ScreenText(), setup.windows.depth, term.console.WhereX(), term.console.WhereY()};
}

TempDirectory::TempDirectory() {
  char pattern[] = "/tmp/zqsetupXXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path_ = pattern;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  // Leaves the directory before deleting it; the error_code forms keep file system errors from
  // throwing out of the destructor.
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& name, std::string_view content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace ziq::test
