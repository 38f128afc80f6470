// A door of the conference core over a small host system in a temporary
// directory (CONFIG.SL2 and NODES.SL2 written through the host records), a
// caller whose keys the test queues and a clock the test sets.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "conference/door.h"
#include "conference/node_table.h"
#include "host/host_files.h"
#include "host/records.h"
#include "terminal/terminal.h"

namespace ziq::test {

class QueuedCaller : public Connection {
 public:
  void Write(std::string_view bytes) override { sent.append(bytes); }
  size_t ReadAvailable(uint8_t* buffer, size_t size) override {
    if (quietReads > 0) {
      --quietReads;
      return 0;
    }
    size_t n = std::min(size, keys.size());
    std::memcpy(buffer, keys.data(), n);
    keys.erase(0, n);
    return n;
  }
  bool WaitInput(int, const int*, size_t, bool* extraReady) override {
    if (extraReady != nullptr) *extraReady = false;
    return (quietReads == 0 && !keys.empty()) || !connected;
  }
  bool Connected() override { return connected; }

  std::string keys;
  int quietReads = 0;  // reads that find nothing although keys are queued
  std::string sent;
  bool connected = true;
};

class SetClock : public Clock {
 public:
  uint16_t TicksSinceMidnight() override { return ticks++; }
  uint8_t Hundredths() override { return static_cast<uint8_t>(ticks++ % 100); }
  uint32_t MonotonicTicks() override { return ticks++; }
  HourMinute TimeOfDay() override { return now; }

  HourMinute now{12, 0};
  uint16_t ticks = 0;
};

inline void WriteFileBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
}

inline void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// dir/NODES.SL2 holding the records of nodes 1, 2, ... after position 0.
inline void WriteNodeFile(const std::string& dir, const std::vector<NodeRecord>& records) {
  std::string bytes(NodeRecord::kSize, '\0');
  for (const NodeRecord& r : records) bytes.append(r.bytes.begin(), r.bytes.end());
  WriteFileText(dir + "/NODES.SL2", bytes);
}

// Host files of a system of nodeCount nodes in dir: dir/CONFIG.SL2 for the
// node ownNode, dir/NODES.SL2 (nodeRecords records after position 0),
// dir/USER.SL2 and dir/ALIAS.SL2.
inline void WriteHostSystem(const std::string& dir, int16_t nodeCount, int16_t ownNode,
                            int nodeRecords, int16_t minutesLeft) {
  HostConfig c;
  c.SetOwnNode(ownNode);
  c.SetNodeCount(nodeCount);
  c.SetVersion(200);
  c.SetDataDir(dir + "/");
  c.SetUserRecord(1);
  c.SetMinutesLeft(minutesLeft);
  c.SetDelayMethod(2);
  WriteFileBytes(dir + "/CONFIG.SL2", c.bytes.data(), c.bytes.size());
  std::vector<uint8_t> nodes(static_cast<size_t>(nodeRecords + 1) * NodeRecord::kSize, 0);
  WriteFileBytes(dir + "/NODES.SL2", nodes.data(), nodes.size());
  std::vector<uint8_t> users(12 + 256, 0);
  users[2] = 0;  // record size 256, little-endian
  users[3] = 1;
  users[4] = 12;  // data start 12
  WriteFileBytes(dir + "/USER.SL2", users.data(), users.size());
  WriteFileBytes(dir + "/ALIAS.SL2", users.data(), users.size());
  std::vector<uint8_t> chat(static_cast<size_t>(nodeCount + 1) * ChatSlot::kSize, 0);
  WriteFileBytes(dir + "/CHAT.SL2", chat.data(), chat.size());
}

struct DoorParts {
  QueuedCaller caller;
  SetClock clock;
  Terminal term;
  Host host;
};

// The host layer registers end-of-program handlers that refer to the Host and
// its Terminal; a test that ends the program (a death test) runs the handlers
// of every door made before it, so those parts are kept to the end.
inline DoorParts& KeptDoorParts() {
  static std::vector<std::unique_ptr<DoorParts>> kept;
  kept.push_back(std::make_unique<DoorParts>());
  return *kept.back();
}

struct ConferenceDoor {
  std::string dir;
  DoorParts& parts = KeptDoorParts();
  QueuedCaller& caller = parts.caller;
  SetClock& clock = parts.clock;
  Terminal& term = parts.term;
  Host& host = parts.host;
  Door door{term, host};

  // openFiles false leaves the opening of the host files to EnterTeleconference.
  explicit ConferenceDoor(int16_t nodeCount = 4, int16_t ownNode = 1, int16_t minutesLeft = 60,
                          bool openFiles = true) {
    char name[] = "/tmp/zcXXXXXX";
    dir = mkdtemp(name) != nullptr ? name : "/tmp";
    WriteHostSystem(dir, nodeCount, ownNode, nodeCount, minutesLeft);
    term.connection = &caller;
    term.clock = &clock;
    term.servicePresent = true;
    term.sliceMillis = 1;
    term.console.Attach(nullptr, Charset::Cp437);
    StartHostFiles(host, term);
    door.params.spoolDir = dir + "/";
    door.params.hostDir = dir;
    if (!openFiles) return;
    host.hostDir = dir;
    OpenHostFiles(host, kOpenConfig | kOpenNodes);
    door.currentChannel = "MAIN";
  }
  ~ConferenceDoor() {
    CloseHostFiles(host);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void SetNode(int16_t n, const std::string& name, uint8_t status, const std::string& channel) {
    NodeRecord r;
    ReadNode(door, n, r);
    r.SetUserName(name);
    r.SetStatus(status);
    r.SetChannel(channel);
    WriteNode(door, n, r);
  }

  NodeRecord Node(int16_t n) {
    NodeRecord r;
    ReadNode(door, n, r);
    return r;
  }

  std::string Spool(int16_t n) const { return dir + "/node" + std::to_string(n) + ".tel"; }

  void ClearScreen() {
    term.console.ClearScreen();
    term.console.GotoXY(1, 1);
  }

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
};

inline size_t Occurrences(const std::string& haystack, std::string_view needle) {
  size_t count = 0;
  for (size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace ziq::test
