// What a bridge reads while one of its queues is full: nothing from the side
// that would fill it further.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>

#include "hosting/output_queue.h"
#include "hosting/serve_bridge.h"

namespace ziq {
namespace {

TEST(BridgeBound, AFullQueueStopsReadingFromTheSideThatFillsIt) {
  const std::string full(OutputQueue::kLimit, 'x');
  struct Case {
    const char* state;
    bool callerOutputFull, keysFull, doorInputFull;
    bool readCaller, readDoor;
  } cases[] = {
      {"nothing waiting", false, false, false, true, true},
      {"the caller does not read", true, false, false, false, false},
      {"keys wait with no door to take them", false, true, false, false, true},
      {"the door does not read", false, false, true, false, true},
  };
  for (const Case& c : cases) {
    Bridge b;
    b.socket = 100;
    b.master = 101;
    if (c.callerOutputFull) b.telnet.toPeer.Append(full);
    if (c.keysFull) b.telnet.keys = full;
    if (c.doorInputFull) b.toDoor = full;
    pollfd connection{}, pty{};
    BridgePollEntries(b, connection, pty);
    EXPECT_EQ((connection.events & POLLIN) != 0, c.readCaller) << c.state;
    EXPECT_EQ((pty.events & POLLIN) != 0, c.readDoor) << c.state;
    b.socket = b.master = -1;
  }
}

}  // namespace
}  // namespace ziq
