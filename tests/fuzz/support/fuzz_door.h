// What the fuzz targets share: a test BBS made once per process, a door of
// node 1 over a scripted caller, and a guard that turns the program's fatal
// exits into a plain return so that one input's orderly end is not a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "conference/door.h"
#include "host/host_files.h"
#include "terminal/connection.h"
#include "terminal/terminal.h"

namespace ziq::fuzz {

// The caller: keys queued by the target, output counted and dropped. Once the
// keys are used up the caller is gone, so every wait for a key ends.
class ScriptedCaller : public Connection {
 public:
  void Write(std::string_view bytes) override { sent += bytes.size(); }
  size_t ReadAvailable(uint8_t* buffer, size_t size) override;
  bool WaitInput(int timeoutMillis, const int* extraFds, size_t extraCount,
                 bool* extraReady) override;
  bool Connected() override { return !keys.empty(); }

  std::string keys;
  size_t sent = 0;
};

class FixedClock : public Clock {
 public:
  uint16_t TicksSinceMidnight() override { return ticks++; }
  uint8_t Hundredths() override { return static_cast<uint8_t>(ticks++ % 100); }
  uint32_t MonotonicTicks() override { return ticks++; }
  HourMinute TimeOfDay() override { return {12, 0}; }
  uint16_t ticks = 0;
};

// The test BBS of this process: four nodes ALICE, BOB, CAROL, DAVE; every
// file of it is put back as it was made before each input.
struct FuzzBbs {
  std::string dir;                            // absolute, no trailing "/"
  std::map<std::string, std::string> files;  // path -> bytes as made
  std::string NodeDir(int n) const { return dir + "/node" + std::to_string(n) + "/"; }
  std::string DataDir() const { return dir + "/data/"; }
  std::string DoorDir() const { return dir + "/door/"; }
  std::string SpoolDir() const { return dir + "/spool/"; }
};

// Made on first use; the current directory becomes the door folder.
FuzzBbs& Bbs();
void RestoreBbs();
// The BBS's file of that name in dir (absolute, ending in "/"), whatever the
// case of its letters; dir + name when there is none.
std::string FileIn(const std::string& dir, const std::string& name);
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// Runs body on a fresh door of node 1 whose host files are not yet open
// (keys: what the caller types). A fatal exit of the program inside body
// (EndProgram, RunTimeError) ends body; the answer tells whether it did.
bool RunDoor(std::string_view keys, const std::function<void(Door&)>& body);
// The same for code that needs only a terminal.
bool RunTerminal(std::string_view keys, const std::function<void(Terminal&)>& body);

// When ZIQ_FUZZ_SEED_DIR names a folder, the target's well-formed starting
// input is written there (once per process).
void OfferSeed(const std::string& name, std::string_view bytes);

}  // namespace ziq::fuzz
