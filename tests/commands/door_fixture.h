// A door for unit tests: a test BBS from `ziqhost init`, its host files opened
// for one node, and a Door over a fake caller and a settable clock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "conference/door.h"
#include "conference/node_table.h"
#include "host/host_files.h"
#include "tests/commands/fake_caller.h"
#include "tests/support/door_harness.h"

namespace ziq::test {

class FakeClock : public Clock {
 public:
  uint16_t TicksSinceMidnight() override { return ticks++; }
  uint8_t Hundredths() override { return static_cast<uint8_t>(ticks++ % 100); }
  uint32_t MonotonicTicks() override { return ticks++; }
  HourMinute TimeOfDay() override { return now; }

  HourMinute now{12, 0};
  uint16_t ticks = 0;
};

struct TestDoor {
  std::unique_ptr<TestBbs> bbs;
  FakeTerminal fake;
  FakeClock clock;
  Host host;
  Door door{fake.term, host};

  // initArgs: the options of `ziqhost init`; the door is the one of node ownNode.
  TestDoor(const std::vector<std::string>& initArgs, int16_t ownNode) {
    bbs = std::make_unique<TestBbs>(initArgs);
    fake.term.clock = &clock;
    StartHostFiles(host, fake.term);
    host.hostDir = bbs->NodeDir(ownNode);
    OpenHostFiles(host, kOpenConfig | kOpenNodes | kOpenChat);
    door.params.spoolDir = bbs->SpoolDir();
    door.currentChannel = "MAIN";
    ReadNode(door, host.ownNode, door.ownRecord);
    door.ownName = door.ownRecord.UserName();
  }
  ~TestDoor() { CloseHostFiles(host); }

  // Puts a node's record into the table as the host and other doors would.
  void SetNode(int16_t n, const std::string& name, uint8_t status, const std::string& channel) {
    NodeRecord r;
    ReadNode(door, n, r);
    r.SetUserName(name);
    r.SetStatus(status);
    r.SetChannel(channel);
    WriteNode(door, n, r);
  }

  // The local screen as text, rows joined with '\n', trailing blanks removed.
  std::string ScreenText() const {
    std::string text;
    for (int row = 1; row <= kScreenRows; ++row) {
      std::string line;
      for (int col = 1; col <= kScreenColumns; ++col) {
        line.push_back(static_cast<char>(fake.term.console.CellAt(col, row).ch));
      }
      line.erase(line.find_last_not_of(' ') + 1);
      text += line + "\n";
    }
    return text;
  }
};

}  // namespace ziq::test
