// NODES.SL2 written by the host and every door: scans, name look-ups, the
// broadcast and the channel summary over whatever records it holds.
#include "commands/info.h"
#include "conference/enter_leave.h"
#include "conference/node_table.h"
#include "conference/spool.h"
#include "tests/fuzz/support/fuzz_door.h"
#include "tests/fuzz/support/fuzz_target.h"

ZIQ_FUZZ_TARGET(nodes_sl2) {
  FuzzBbs& bbs = Bbs();
  const std::string path = FileIn(bbs.DataDir(), "NODES.SL2");
  OfferSeed("nodes_sl2", bbs.files[path]);
  RestoreBbs();
  WriteFile(path, input);
  RunDoor("", [](Door& d) {
    EnterTeleconference(d);
    ShowWhoList(d, false);
    ShowWhoList(d, true);
    ShowChannelList(d);
    FindNodeByName(d, "BOB", false, true);
    CompleteNodeName(d, "C", false);
    BroadcastToChannel(d, "\\lcALICE\\gy:\\cy hello\\cr", true, false);
    LeaveTeleconference(d);
  });
}
