// REGISTRY.DAT, appended to by every door: the start's reminder, the look-up
// of a name, viewing registries and saving one more record.
#include "conference/main_loop.h"
#include "screens/registry.h"
#include "tests/fuzz/support/fuzz_door.h"
#include "tests/fuzz/support/fuzz_target.h"

ZIQ_FUZZ_TARGET(registry_dat) {
  FuzzBbs& bbs = Bbs();
  const std::string path = FileIn(bbs.DoorDir(), "REGISTRY.DAT");
  std::string seed = bbs.files[path];
  OfferSeed("registry_dat", seed);
  RestoreBbs();
  WriteFile(path, input);
  RunDoor("", [](Door& d) {
    if (!OpenHostFiles(d.host, kOpenConfig | kOpenNodes)) return;
    ShowRegistryReminder(d);
    RegistryFind(d, "BOB");
    RegistryFile f;
    if (OpenRegistryData(f)) {
      RegistryRecord r;
      r.SetName("ALICE");
      r.SetAnswerCount(1);
      r.SetAnswer(1, "an answer");
      AppendRegistryRecord(d, f, r);
      f.Close();
    }
    d.currentLine = "/REG BOB";
    DispatchCommand(d);
    d.currentLine = "/REG ALICE";
    DispatchCommand(d);
  });
}
