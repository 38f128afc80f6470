// Private key-by-key chat between two callers, with a third member on the
// first caller's channel.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host/records.h"
#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

// Checks private chat from both sides, by what the callers' screens show and by the channel that
// the node file on disk records for each caller. NodeChannel reads one fixed-size record, found at
// the node number times the record size, and WaitForChannel repeats that until the expected name
// appears. HasRow and WaitForRow do the same for a complete screen row. The test is one long
// conversation in which each step builds on the last, so counts of repeated messages carry over
// from one part to the next.
std::string NodeChannel(const TestBbs& bbs, int node) {
  std::ifstream in(bbs.DataDir() + "/NODES.SL2", std::ios::binary);
  std::string bytes(NodeRecord::kSize, '\0');
  in.seekg(node * static_cast<std::streamoff>(NodeRecord::kSize));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  NodeRecord record;
  std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
  return record.Channel();
}

// The doors are separate processes, so the file may change a little after the screen does. It is
// read again every 20 ms for up to ten seconds, by a clock that setting the system time does not
// disturb.
bool WaitForChannel(const TestBbs& bbs, int node, const std::string& channel) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (NodeChannel(bbs, node) != channel) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(20000);
  }
  return true;
}

// The row has to match as a whole: "world" does not accept "world!", which a search for contained
// text would.
bool HasRow(DoorProcess& p, const std::string& row) {
  for (int r = 1; r <= p.Screen().Rows(); ++r) {
    if (p.Screen().Row(r) == row) return true;
  }
  return false;
}

// Pumps up to 200 times and stops early once the row is there. A failure is reported here with the
// screen, so the caller sees what arrived instead.
bool WaitForRow(DoorProcess& p, const std::string& row) {
  for (int i = 0; i < 200 && !HasRow(p, row); ++i) p.Pump(50);
  if (!HasRow(p, row)) ADD_FAILURE() << "no row \"" << row << "\":\n" << p.Screen().Dump();
  return HasRow(p, row);
}

TEST(SocialChat, RequestKeysThirdMemberEscAndHangUp) {
  TestBbs bbs({"--nodes", "3", "--user", "1=ALICE", "--user", "2=BOB", "--user", "3=CAROL"});
  DoorProcess carol(bbs, 3, "MAIN");
  ASSERT_TRUE(carol.WaitFor("here with you."));
  DoorProcess bob(bbs, 2, "LOBBY");
  ASSERT_TRUE(bob.WaitFor("here with you."));
  // Alice comes last, so that Carol, already on the same channel, gets to see her join.
  DoorProcess alice(bbs, 1, "MAIN");
  ASSERT_TRUE(alice.WaitFor("here with you."));
  ASSERT_TRUE(carol.WaitFor("ALICE just joined this channel!"));

  // The request reaches a member on another channel.
  alice.Type("/cht bo\r");
  EXPECT_TRUE(alice.WaitFor("BOB has been notified of your request"));
  EXPECT_TRUE(bob.WaitFor("ALICE is requesting to chat with you."));
  EXPECT_TRUE(bob.WaitFor("Type /CHT ALICE to accept."));
  EXPECT_FALSE(carol.Screen().Contains("requesting"));

  // Asking back someone who has already asked is the acceptance, so this same command starts the
  // chat on both sides.
  bob.Type("/cht alice\r");
  EXPECT_TRUE(bob.WaitFor("ALICE has been notified of your request"));
  ASSERT_TRUE(alice.WaitFor("Private chat mode engaged:  Hit ESC to exit..."));
  ASSERT_TRUE(bob.WaitFor("Private chat mode engaged:  Hit ESC to exit..."));
  EXPECT_TRUE(alice.WaitFor("You're in the PRIVATE channel."));
  EXPECT_TRUE(WaitForChannel(bbs, 1, "PRIVATE"));
  EXPECT_TRUE(WaitForChannel(bbs, 2, "PRIVATE"));

  // Keys, Enter and backspace arrive on the other screen.
  alice.Type("hello\rworld!\b");
  EXPECT_TRUE(WaitForRow(bob, "hello"));
  EXPECT_TRUE(WaitForRow(bob, "world"));
  EXPECT_TRUE(WaitForRow(alice, "world"));
  bob.Type("ok");
  EXPECT_TRUE(alice.WaitFor("ok"));

  // A third member's request during private chat is dropped unseen.
  carol.Type("/cht alice\r");
  EXPECT_TRUE(carol.WaitFor("ALICE has been notified of your request"));
  // Joined to the earlier "ok" this must read "okgo", so nothing of Carol's request may have been
  // printed between the two.
  bob.Type("go");
  EXPECT_TRUE(alice.WaitFor("okgo"));
  EXPECT_FALSE(alice.Screen().Contains("CAROL is requesting"));

  // ESC brings both back to their earlier channels.
  alice.Type("\x1b");
  // The first such message came on entering, so the second one marks the return. Bob's third is
  // expected after the hang-up further down.
  EXPECT_TRUE(alice.WaitForCount("You're in the MAIN channel.", 2));
  EXPECT_TRUE(bob.WaitForCount("You're in the LOBBY channel.", 2));
  EXPECT_TRUE(WaitForChannel(bbs, 1, "MAIN"));
  EXPECT_TRUE(WaitForChannel(bbs, 2, "LOBBY"));
  alice.Pump(200);
  alice.Type("back on main\r");
  EXPECT_TRUE(carol.WaitFor("ALICE: back on main"));

  // A hang-up in private chat tells the partner and leaves the regular way.
  alice.Type("/cht bob\r");
  // Bob answers once Alice's new request is confirmed. The count of 2 keeps the confirmation from
  // the first chat from passing for it.
  ASSERT_TRUE(alice.WaitForCount("BOB has been notified of your request", 2));
  bob.Type("/cht alice\r");
  ASSERT_TRUE(alice.WaitForCount("Private chat mode engaged", 2));
  ASSERT_TRUE(bob.WaitForCount("Private chat mode engaged", 2));
  alice.HangUp();
  EXPECT_EQ(alice.WaitExit(), 0);
  EXPECT_TRUE(bob.WaitForCount("You're in the LOBBY channel.", 3));
  EXPECT_TRUE(carol.WaitFor("ALICE just left teleconference!"));
  // A caller who has left has an empty channel name in the node file, while Bob is back where he
  // was before the chat.
  EXPECT_TRUE(WaitForChannel(bbs, 1, ""));
  EXPECT_TRUE(WaitForChannel(bbs, 2, "LOBBY"));

  for (DoorProcess* p : {&bob, &carol}) {
    p->Type("/exi\r");
    EXPECT_EQ(p->WaitExit(), 0);
  }
}

}  // namespace
}  // namespace ziq::test
