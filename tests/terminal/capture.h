// A terminal for terminal tests: the console driver started and the console
// mirrored to a caller whose keys the test queues.
#pragma once

#include <string>

#include "terminal/terminal.h"
#include "tests/support/queued_caller.h"

namespace ziq::test {

struct CaptureTerminal {
  QueuedCaller caller;
  Terminal term;
  explicit CaptureTerminal(Charset charset = Charset::Utf8, ScreenSize screen = {}) {
    caller.screen = screen;
    term.connection = &caller;
    term.sliceMillis = 1;
    StartConsoleDriver(term);
    term.console.Attach(&caller, charset);
  }
  // The caller's output so far, leaving nothing buffered.
  std::string Sent() {
    term.console.Flush();
    return caller.sent;
  }
};

}  // namespace ziq::test
