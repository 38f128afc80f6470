// CONFIG.SL2 as the host left it: the door's start, the time screen and the
// who list read the system and the caller from it.
#include "commands/info.h"
#include "conference/enter_leave.h"
#include "tests/fuzz/support/fuzz_door.h"
#include "tests/fuzz/support/fuzz_target.h"

ZIQ_FUZZ_TARGET(config_sl2) {
  FuzzBbs& bbs = Bbs();
  const std::string path = FileIn(bbs.NodeDir(1), "CONFIG.SL2");
  OfferSeed("config_sl2", bbs.files[path]);
  RestoreBbs();
  WriteFile(path, input);
  RunDoor("", [](Door& d) {
    EnterTeleconference(d);
    ShowTimeInfo(d);
    ShowWhoList(d, false);
    LeaveTeleconference(d);
  });
}
