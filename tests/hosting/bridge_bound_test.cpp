// What a bridge reads while one of its queues is full: nothing from the side
// that would fill it further.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hosting/output_queue.h"
#include "hosting/serve_bridge.h"
#include "tests/hosting/fake_link.h"

namespace ziq {
namespace {

TEST(BridgeBound, AFullQueueStopsReadingFromTheSideThatFillsIt) {
  // Exactly kLimit bytes already counts as full; a queue need not go over the limit to stop the
  // reading.
  const std::string full(OutputQueue::kLimit, 'x');
  struct Case {
    // Output waiting for the caller stops both sides, while waiting keys stop only the caller.
    // Once the caller has gone, the door is read again although the old output still fills the
    // queue.
    const char* state;
    bool callerOutputFull, keysFull, doorInputFull, callerGone;
    bool readCaller, readDoor;
  } cases[] = {
      {"nothing waiting", false, false, false, false, true, true},
      {"the caller does not read", true, false, false, false, false, false},
      {"keys wait with no door to take them", false, true, false, false, false, true},
      {"the door does not read", false, false, true, false, false, true},
      {"the caller has gone, its output left behind", true, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    auto caller = std::make_shared<test::FakeCaller>();
    test::FakeLink link(caller);
    Bridge b;
    b.link = &link;
    // Just a number that says there is a door. The test opens nothing under it and only asks what
    // the bridge would read.
    b.master = 101;
    if (c.callerOutputFull) caller->queued.Append(full);
    if (c.keysFull) link.keys = full;
    if (c.doorInputFull) b.toDoor = full;
    if (c.callerGone) caller->open = false;
    BridgeReads reads = BridgeWants(b);
    EXPECT_EQ(reads.caller, c.readCaller) << c.state;
    EXPECT_EQ(reads.door, c.readDoor) << c.state;
  }
}

}  // namespace
}  // namespace ziq
