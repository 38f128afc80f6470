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
#include "tests/support/console_text.h"
#include "tests/support/door_nodes.h"
#include "tests/support/door_harness.h"

namespace ziq::test {

struct TestDoor {
  std::unique_ptr<TestBbs> bbs;
  FakeTerminal fake;
  SetClock clock;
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
    test::SetNode(door, n, name, status, channel);
  }

  // The local screen as text, rows joined with '\n', trailing blanks removed.
  std::string ScreenText() const { return test::ScreenText(fake.term.console); }
};

}  // namespace ziq::test
