// Several callers paging one caller while that caller takes pages: every page
// that was accepted is shown to the receiver once, every refused one is
// reported to its sender.
#include <gtest/gtest.h>

#include "tests/stress/stress_support.h"

namespace ziq::test {
namespace {

constexpr int kSenders = 3;
constexpr int kPagesEach = 12;

std::string PageText(int node, int k) { return "pg" + std::to_string(node) + "x" + std::to_string(k) + "z"; }

TEST(PagingStress, ThreeSendersPagingOneReceiver) {
  TestBbs bbs(UserArgs(1 + kSenders));
  std::vector<std::unique_ptr<DoorProcess>> doors;
  doors.push_back(std::make_unique<DoorProcess>(bbs, 1, "PAGES"));
  ASSERT_TRUE(doors[0]->WaitFor("here with you."));
  for (int n = 2; n <= 1 + kSenders; ++n) {
    doors.push_back(std::make_unique<DoorProcess>(bbs, n));
    ASSERT_TRUE(doors.back()->WaitFor("here with you.")) << n;
  }
  DoorProcess& receiver = *doors[0];

  std::vector<int> sent(kSenders + 2, 0), accepted(kSenders + 2, 0), refused(kSenders + 2, 0);
  for (int k = 0; k < kPagesEach; ++k) {
    for (int n = 2; n <= 1 + kSenders; ++n) {
      DoorProcess& sender = *doors[n - 1];
      sender.Type("/PAG ALICE\r");
      ASSERT_TRUE(sender.WaitForCount("Enter message to be sent to", k + 1)) << n;
      sender.Type(PageText(n, k) + "\r");
    }
    // The receiver passes its main loop once every third round (it shows at
    // most two pages for a line), slower than the pages come.
    if (k % 3 == 0) receiver.Type("x\r");
    for (int n = 2; n <= 1 + kSenders; ++n) {
      DoorProcess& sender = *doors[n - 1];
      for (int tries = 0; tries < 200; ++tries) {
        accepted[n] = static_cast<int>(CountIn(sender.Transcript(), "Page Sent"));
        refused[n] = static_cast<int>(CountIn(sender.Transcript(), "Chat Qeue Full!"));
        if (accepted[n] + refused[n] == k + 1) break;
        sender.Pump(50);
      }
      ASSERT_EQ(accepted[n] + refused[n], k + 1) << n;
    }
    receiver.Pump(50);
  }
  int totalAccepted = 0, totalRefused = 0;
  for (int n = 2; n <= 1 + kSenders; ++n) {
    totalAccepted += accepted[n];
    totalRefused += refused[n];
  }
  // The receiver takes what is still waiting, one page a pass.
  for (int pass = 0; pass < 8; ++pass) {
    receiver.Type("x\r");
    receiver.Pump(150);
  }

  // Each sender's pages are accepted or refused in the order sent, so the
  // receiver's screen must hold exactly the accepted number of each sender's
  // pages, each once, and no page of a refused message.
  int shown = 0;
  std::string all;
  for (const std::string& row : SeenLines(receiver)) all += row + "\n";
  for (int n = 2; n <= 1 + kSenders; ++n) {
    int shownOfSender = 0;
    for (int k = 0; k < kPagesEach; ++k) {
      size_t count = CountIn(all, NameOf(n) + " is paging you from node " + std::to_string(n) + ":" +
                                      PageText(n, k));
      EXPECT_LE(count, 1u) << PageText(n, k);
      shownOfSender += static_cast<int>(count);
    }
    EXPECT_EQ(shownOfSender, accepted[n]) << "sender " << n;
    shown += shownOfSender;
  }
  EXPECT_EQ(shown, totalAccepted);
  EXPECT_EQ(totalAccepted + totalRefused, kSenders * kPagesEach);
  EXPECT_GT(totalRefused, 0) << "the receiver's queue never filled; the refusal went untested";
  RecordProperty("accepted", totalAccepted);
  RecordProperty("refused", totalRefused);
  std::printf("pages accepted %d, refused %d\n", totalAccepted, totalRefused);
}

}  // namespace
}  // namespace ziq::test
