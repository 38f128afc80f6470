// A door of the conference core over a small host system in a temporary
// directory (CONFIG.SL2 and NODES.SL2 written through the host records), a
// caller whose keys the test queues and a clock the test sets.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "conference/door.h"
#include "conference/node_table.h"
#include "host/host_files.h"
#include "host/records.h"
#include "terminal/terminal.h"
#include "tests/support/console_text.h"
#include "tests/support/door_nodes.h"
#include "tests/support/occurrences.h"
#include "tests/support/queued_caller.h"

namespace ziq::test {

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
    ConnectCaller(term, caller, clock, nullptr);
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
    test::SetNode(door, n, name, status, channel);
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
  std::string ScreenText() const { return test::ScreenText(term.console); }
};

}  // namespace ziq::test
