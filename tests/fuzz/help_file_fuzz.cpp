// A sysop's help file shown to the caller as it stands.
#include "terminal/colour_output.h"
#include "tests/fuzz/support/fuzz_door.h"
#include "tests/fuzz/support/fuzz_target.h"

ZIQ_FUZZ_TARGET(help_file) {
  FuzzBbs& bbs = Bbs();
  const std::string path = bbs.DoorDir() + "FUZZHELP.TXT";
  OfferSeed("help_file", "\\ycHelp \\lcon\\cr chatting\r\n\\rdred\\wh white\r\n");
  WriteFile(path, input);
  RunTerminal("", [&](Terminal& t) { ShowFile(t, path); });
}
