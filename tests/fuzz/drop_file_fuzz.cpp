// A DOOR32.SYS as a BBS (or a local user) may leave it: parsed, and the
// caller's name taken from it the way the bridge does.
#include <string>

#include "hosting/caller_name.h"
#include "hosting/door32_drop_file.h"
#include "tests/fuzz/support/fuzz_door.h"
#include "tests/fuzz/support/fuzz_target.h"

ZIQ_FUZZ_TARGET(drop_file) {
  ziq::fuzz::OfferSeed("drop_file",
                       "2\r\n5\r\n38400\r\nTest BBS v1.0\r\n17\r\nCarol Smith\r\nCarol\r\n20\r\n45\r\n"
                       "3\r\n2\r\n");
  ziq::DropFile drop;
  std::string error;
  if (!ziq::ParseDropFile(input, drop, error)) return;
  for (const std::string& name : {drop.alias, drop.realName}) {
    (void)ziq::CallerNameFault(ziq::TidyCallerName(name));
  }
  (void)ziq::DropFile::IsStandardIo(drop.handle);
}
