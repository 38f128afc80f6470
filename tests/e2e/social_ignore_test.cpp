// The ignore list: an ignored user's chat lines and announcements are hidden
// while the others' still show; the list holds ten names.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

TEST(SocialIgnore, HidesOneUserKeepsOthersAndHoldsTen) {
  TestBbs bbs({"--nodes", "3", "--user", "1=ALICE", "--user", "2=BOBBY", "--user", "3=CAROL"});
  DoorProcess bobby(bbs, 2);
  ASSERT_TRUE(bobby.WaitFor("here with you."));
  DoorProcess carol(bbs, 3);
  ASSERT_TRUE(carol.WaitFor("here with you."));
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("are here with you."));
  ASSERT_TRUE(carol.WaitFor("ALICE just joined this channel!"));

  // BOB hides BOBBY: the name field only has to begin with the entry.
  alice.Type("/ign +bob\r");
  ASSERT_TRUE(alice.WaitFor("BOBBY is now IGNORED"));

  bobby.Type("first from bobby\r");
  ASSERT_TRUE(bobby.WaitFor("Message Sent"));
  carol.Type("second from carol\r");
  ASSERT_TRUE(carol.WaitFor("Message Sent"));
  EXPECT_TRUE(alice.WaitFor("CAROL: second from carol"));
  EXPECT_FALSE(alice.Screen().Contains("first from bobby"));

  // The announcement of an ignored user is hidden too.
  bobby.Type("/chn side\r");
  ASSERT_TRUE(bobby.WaitFor("You're in the SIDE channel."));
  ASSERT_TRUE(carol.WaitFor("BOBBY just left this channel!"));
  carol.Type("third from carol\r");
  EXPECT_TRUE(alice.WaitFor("CAROL: third from carol"));
  EXPECT_FALSE(alice.Screen().Contains("just left this channel!"));

  // The prompt toggles: BOBBY is listed, so the answer removes him.
  alice.Type("/ign\r");
  ASSERT_TRUE(alice.WaitFor("IGNORE/UN-IGNORE WHO [? - List, X - Abort]:"));
  alice.Type("bob\r");
  EXPECT_TRUE(alice.WaitFor("BOBBY is now UN-IGNORED"));

  // Ten entries (the same name may stand twice), then the eleventh is refused.
  for (int i = 0; i < 10; ++i) alice.Type("/ign +car\r");
  EXPECT_TRUE(alice.WaitForCount("is now IGNORED", 1 + 10));
  alice.Type("/ign +bobby\r");
  EXPECT_TRUE(alice.WaitFor("You can only ignore up to 10 users"));
  alice.Type("/ign list\r");
  ASSERT_TRUE(alice.WaitFor("You are currently IGNORING:"));
  alice.Pump(300);
  std::string screen = alice.Screen().Text();
  std::string list = screen.substr(screen.rfind("You are currently IGNORING:"));
  size_t entries = 0;
  for (size_t p = list.find("  CAROL\n"); p != std::string::npos; p = list.find("  CAROL\n", p + 1)) ++entries;
  EXPECT_EQ(entries, 10u) << list;
  EXPECT_EQ(list.find("BOBBY"), std::string::npos) << list;

  alice.Type("/ign -all\r");
  EXPECT_TRUE(alice.WaitFor("IGNOR list cleared"));
  carol.Type("fourth from carol\r");
  EXPECT_TRUE(alice.WaitFor("CAROL: fourth from carol"));

  alice.Type("/ign +alice\r");  // oneself never resolves
  EXPECT_TRUE(alice.WaitFor("Invalid Name"));

  for (DoorProcess* p : {&alice, &bobby, &carol}) {
    p->Type("/exi\r");
    EXPECT_EQ(p->WaitExit(), 0);
  }
}

}  // namespace
}  // namespace ziq::test
