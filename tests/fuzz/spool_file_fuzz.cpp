// A node's spool file, appended to by every other door: the poll shows what
// it holds, drops control lines and ignored callers' lines, and deletes it.
#include "conference/node_table.h"
#include "conference/spool.h"
#include "tests/fuzz/support/fuzz_door.h"
#include "tests/fuzz/support/fuzz_target.h"

ZIQ_FUZZ_TARGET(spool_file) {
  OfferSeed("spool_file", "\\lcBOB\\gy:\\cy hi\\cr\r\nCHT_CAROL\r\n\\lcCAROL\\gy:\\cy yo\\cr\r\n");
  RestoreBbs();
  RunDoor("", [&](Door& d) {
    if (!OpenHostFiles(d.host, kOpenConfig | kOpenNodes | kOpenChat)) return;
    d.ignoreList = {"CAROL"};
    WriteFile(SpoolFileName(d, 1), input);
    PollIncoming(d);
  });
}
