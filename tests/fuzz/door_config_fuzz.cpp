// The door's configuration files, written by the setup program or by hand:
// the first byte of the input picks the file (and whether the caller has a
// RIP terminal), the rest is its text, read by the commands that use it.
#include <array>
#include <string_view>

#include "commands/action_words.h"
#include "conference/enter_leave.h"
#include "conference/main_loop.h"
#include "screens/help.h"
#include "screens/registry.h"
#include "tests/fuzz/support/fuzz_door.h"
#include "tests/fuzz/support/fuzz_target.h"

namespace {

struct ConfigUse {
  std::string_view file;
  std::string_view keys;  // what the caller answers to the screens
  std::array<std::string_view, 3> commands;
};

// Tele-games are only listed: a matching name would start whatever program
// the file names.
constexpr std::array<ConfigUse, 6> kUses = {{
    {"QX_ZIQ.CFG", "", {"", "", ""}},
    {"ACTWORDS.CFG", "1\r", {"/ACT LIST", "/ACT WAVE", "/ACT SMILE BOB"}},
    {"TELEGAME.CFG", "", {"/GAM LIST", "", ""}},
    {"REGISTRY.CFG", "NN\r", {"/REG ALICE", "/REG", ""}},
    {"ICONS.CFG", "", {"/REG ALICE", "", ""}},
    {"ZIQHELP.CFG", "1\rN\rX\r", {"/HLP", "/HLP CH", ""}},
}};

}  // namespace

ZIQ_FUZZ_TARGET(door_config) {
  FuzzBbs& bbs = Bbs();
  OfferSeed("door_config", "\x01" + bbs.files[FileIn(bbs.DoorDir(), "ACTWORDS.CFG")]);
  if (input.empty()) return;
  const auto selector = static_cast<unsigned char>(input[0]);
  const ConfigUse& use = kUses[(selector & 0x7F) % kUses.size()];
  const bool rip = (selector & 0x80) != 0;
  RestoreBbs();
  WriteFile(FileIn(bbs.DoorDir(), std::string(use.file)), input.substr(1));
  RunDoor(use.keys, [&](Door& d) {
    if (!OpenHostFiles(d.host, kOpenConfig | kOpenNodes | kOpenChat)) return;
    d.ripMode = rip;
    LoadPollSettings(d);
    ReadIconNames();
    for (std::string_view command : use.commands) {
      if (command.empty()) continue;
      d.currentLine = std::string(command);
      DispatchCommand(d);
    }
  });
}
