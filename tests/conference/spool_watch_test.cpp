// The spool watch: a write of the own spool file ends the idle wait, writes
// of other nodes' files and the door's own take-over do not, and the chat
// prompt reads the spool on the pass after a wake.
#include "conference/spool_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "conference/main_loop.h"
#include "conference/spool.h"
#include "conference/spool_file.h"
#include "tests/conference/conference_fixture.h"

namespace ziq {
namespace {

bool Readable(int fd) {
  struct pollfd p {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

TEST(SpoolWatch, OwnFileEndsTheIdleWaitOtherFilesAndTheTakeOverDoNot) {
  test::ConferenceDoor t(6, 3);
  Terminal term;  // no caller: the slice waits on the wake descriptors alone
  term.console.Attach(nullptr, Charset::Cp437);
  term.sliceMillis = 20;
  SpoolWatch watch;
  ASSERT_TRUE(watch.Start(term, t.Spool(3)));
  ASSERT_EQ(term.wakeFds.size(), 1u);

  ASSERT_EQ(AppendToSpool(t.Spool(5), "for node 5\r\n"), 0);
  IdleSlice(term);
  EXPECT_FALSE(term.woke);
  EXPECT_FALSE(Readable(term.wakeFds[0]));  // drained: the next wait cannot spin

  ASSERT_EQ(AppendToSpool(t.Spool(3), "for node 3\r\n"), 0);
  IdleSlice(term);
  EXPECT_TRUE(term.woke);
  EXPECT_FALSE(Readable(term.wakeFds[0]));

  term.woke = false;
  std::string content;
  ASSERT_EQ(TakeOverSpool(t.Spool(3), t.Spool(3) + ".own", content), 0);
  EXPECT_EQ(content, "for node 3\r\n");
  IdleSlice(term);
  EXPECT_FALSE(term.woke);

  watch.Stop();
  EXPECT_TRUE(term.wakeFds.empty());
  EXPECT_FALSE(term.wakeCheck);
}

TEST(SpoolWatch, AFolderThatCannotBeWatchedLeavesTheCadenceAlone) {
  test::ConferenceDoor t(2, 1);
  SpoolWatch watch;
  EXPECT_FALSE(watch.Start(t.term, t.dir + "/missing/node1.tel"));
  EXPECT_TRUE(watch.Started());
  EXPECT_FALSE(watch.Active());
  EXPECT_TRUE(t.term.wakeFds.empty());
}

// With a cadence far beyond the passes made, a line waiting in the spool is
// shown only when a wake came before the prompt's first pass.
TEST(ReadInputLine, PollsOnThePassAfterAWake) {
  for (bool woke : {false, true}) {
    test::ConferenceDoor t(2, 1);
    t.door.doorStartTime = t.clock.now;
    t.door.mainPoll = 30000;
    SendToNode(t.door, "\\lcBOB\\gy:\\cy a waiting line\\cr", 1);
    t.caller.keys = "\r";
    t.caller.quietReads = 3;
    t.term.woke = woke;
    EXPECT_EQ(ReadInputLine(t.door, 225, true), "");
    EXPECT_EQ(t.ScreenText().find("a waiting line") != std::string::npos, woke) << t.ScreenText();
    EXPECT_EQ(test::FileExists(t.Spool(1)), !woke);
    EXPECT_FALSE(t.term.woke);
  }
}

}  // namespace
}  // namespace ziq
