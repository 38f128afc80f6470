// A Terminal for tests without a terminal over a queued caller: the console
// keeps its model but mirrors nothing, so what reaches the caller is what the
// door sent to the caller only (ServiceOutput).
#pragma once

#include "terminal/terminal.h"
#include "tests/support/queued_caller.h"

namespace ziq::test {

struct FakeTerminal {
  QueuedCaller caller;
  Terminal term;
  FakeTerminal() { ConnectCaller(term, caller, SystemClock(), nullptr); }
};

}  // namespace ziq::test
