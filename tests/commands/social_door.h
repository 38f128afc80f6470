// A Door over a fake caller and unopened host files, for tests of the social
// commands' own logic.
#pragma once

#include "conference/door.h"
#include "host/host_files.h"
#include "tests/commands/fake_caller.h"

namespace ziq::test {

struct SocialDoor {
  FakeTerminal ft;
  Host host;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  Door d{ft.term, host};
#pragma GCC diagnostic pop
};

}  // namespace ziq::test
