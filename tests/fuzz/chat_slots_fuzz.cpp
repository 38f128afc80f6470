// CHAT.SL2, every node's page queue: taking the caller's pages and queueing
// one for each other node, whatever the indexes and entries say.
#include <string>

#include "host/host_files.h"
#include "tests/fuzz/support/fuzz_door.h"
#include "tests/fuzz/support/fuzz_target.h"

ZIQ_FUZZ_TARGET(chat_slots) {
  FuzzBbs& bbs = Bbs();
  const std::string path = FileIn(bbs.DataDir(), "CHAT.SL2");
  OfferSeed("chat_slots", bbs.files[path]);
  RestoreBbs();
  WriteFile(path, input);
  RunDoor("", [](Door& d) {
    if (!OpenHostFiles(d.host, kOpenConfig | kOpenNodes | kOpenChat)) return;
    for (int taken = 0; PageWaiting(d.host) && taken < 8; ++taken) TakePage(d.host);
    for (int16_t n = 0; n <= d.host.nodeCount + 1; ++n) {
      if (!PageQueueFull(d.host, n)) SendPage(d.host, n, "ALICE", "hello there");
    }
  });
}
