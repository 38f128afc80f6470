#include <gtest/gtest.h>

#include <string>

#include "terminal/colour_output.h"
#include "terminal/terminal.h"
#include "tests/support/queued_caller.h"

namespace ziq::test {
namespace {

// A listing written while a shared lock is held must not reach the caller's
// connection before the next wait for input: a caller who stops reading would
// otherwise block the door with the lock in its hands.
TEST(MirrorFlush, NothingIsSentUntilTheNextWaitForInput) {
  Terminal t;
  QueuedCaller caller;
  SetClock clock;
  ConnectCaller(t, caller, clock, &caller);
  std::string line(70, 'x');
  for (int i = 0; i < 400; ++i) ShowText(t, line + "\\cr");
  EXPECT_TRUE(caller.sent.empty()) << caller.sent.size() << " bytes sent early";
  KeyPressed(t);
  EXPECT_GT(caller.sent.size(), 400u * 70u);
}

}  // namespace
}  // namespace ziq::test
