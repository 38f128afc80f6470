// Channel changes between three callers, and a RIP caller's screens: the main
// bar at the start and a user picker round trip.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/records.h"
#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

NodeRecord ReadNodeRecord(const TestBbs& bbs, int node) {
  std::ifstream in(bbs.DataDir() + "/NODES.SL2", std::ios::binary);
  std::string bytes(NodeRecord::kSize, '\0');
  in.seekg(node * static_cast<std::streamoff>(NodeRecord::kSize));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  NodeRecord record;
  std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
  return record;
}

size_t Count(const std::string& haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

// The transcript without its colour and cursor sequences.
std::string WithoutCsi(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7e)) ++i;
      continue;
    }
    out.push_back(bytes[i]);
  }
  return out;
}

TEST(CommandsChannels, AnnouncementsRollCallAndNodeRecord) {
  TestBbs bbs({"--nodes", "3", "--user", "1=ALICE", "--user", "2=BOB", "--user", "3=CAROL"});
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("here with you."));
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("here with you."));
  DoorProcess carol(bbs, 3);
  ASSERT_TRUE(carol.WaitFor("are here with you."));
  ASSERT_TRUE(bob.WaitFor("CAROL just joined this channel!"));

  // A name typed in lower case after a blank: the old channel is told.
  alice.Type("/chn sports\r");
  ASSERT_TRUE(alice.WaitFor("You're in the SPORTS channel."));
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  ASSERT_TRUE(bob.WaitFor("ALICE just left this channel!"));
  ASSERT_TRUE(carol.WaitFor("ALICE just left this channel!"));
  NodeRecord record = ReadNodeRecord(bbs, 1);
  EXPECT_EQ(record.Channel(), "SPORTS");
  EXPECT_EQ(record.Status(), 2);
  EXPECT_EQ(record.UserName(), "ALICE");

  // The prompt: "?" lists the channels, then the answer moves the caller.
  bob.Type("/chn\r");
  ASSERT_TRUE(bob.WaitFor("SELECT CHANNEL [? - List, X - Abort]:"));
  bob.Type("?\r");
  ASSERT_TRUE(bob.WaitForCount("SELECT CHANNEL [", 2));
  EXPECT_TRUE(bob.Screen().Contains("SPORTS Channel"));
  bob.Type("Sports\r");
  ASSERT_TRUE(bob.WaitFor("You're in the SPORTS channel."));
  ASSERT_TRUE(bob.WaitFor("ALICE, is here with you."));
  ASSERT_TRUE(alice.WaitFor("BOB just joined this channel!"));
  ASSERT_TRUE(carol.WaitFor("BOB just left this channel!"));
  EXPECT_FALSE(carol.Screen().Contains("BOB just joined"));
  EXPECT_FALSE(alice.Screen().Contains("BOB just left"));

  // Chat now reaches the new channel only.
  alice.Type("on sports now\r");
  ASSERT_TRUE(bob.WaitFor("ALICE: on sports now"));
  carol.Pump(300);
  EXPECT_FALSE(carol.Screen().Contains("on sports now"));

  // Directly after the command word, cut to eight characters; alone on MAIN,
  // so nobody is told of the leaving.
  carol.Type("/chnabcdefghijkl\r");
  ASSERT_TRUE(carol.WaitFor("You're in the ABCDEFGH channel."));
  EXPECT_EQ(ReadNodeRecord(bbs, 3).Channel(), "ABCDEFGH");
  alice.Pump(300);
  EXPECT_FALSE(alice.Screen().Contains("CAROL just left"));
  EXPECT_EQ(access((bbs.SpoolDir() + "node1.tel").c_str(), F_OK), -1);

  // Abort at the prompt: the channel stays.
  carol.Type("/chn\rx\r");
  ASSERT_TRUE(carol.WaitFor("SELECT CHANNEL"));
  carol.Type("/lst\r");
  ASSERT_TRUE(carol.WaitFor("ABCDEFGH Channel"));
  EXPECT_EQ(ReadNodeRecord(bbs, 3).Channel(), "ABCDEFGH");

  for (DoorProcess* p : {&alice, &bob, &carol}) {
    p->Type("/exi\r");
    EXPECT_EQ(p->WaitExit(), 0);
  }
}

// What the caller receives of the main bar: every line once, followed by CR LF.
const char* const kMainBarLines[] = {
    "\f",
    "!|1K|*|a0B0V|Y000001LD|1B00000200LC030F000B030700000F07000000",
    "!|1U0A08HI740000<><>|1B00000200LC020F000B030700000F07000000|1U067EHM820000<><>",
    "!|1U068CHM900000<><>|1B00000200LC020F00080F0000000F07000000|1U0K0FH86X0000<><>",
    "!|w0302240U00|1B00000201EQ020F00080F0300000F07000000",
    "!|1U0F7K1Y7W0000<>Help<>/hlp`m|1U287K3M7W0000<>Time<>/tim`m",
    "!|1U3W7K6Y7W0000<>Who's Online<>/who`m|1U787KAK7W0000<>Users/Channels<>/lst`m",
    "!|1UAU7KD17W0000<>Whisper<>/whi`m|1UDB7KHB7W0000<>Change Channels<>/chn`m",
    "!|1U0F8I3C8U0000<>Page a User<>/pag`m|1UED8IFU8U0000<>Games<>/gam`m",
    "!|1U3M8I6O8U0000<>Action Words<>/act`m|1U6Y8I918U0000<>Registry<>/reg`m",
    "!|1U9B8IAZ8U0000<>Ignore<>/ign`m|1UB98IE38U0000<>Private Chat<>/cht`m",
    "!|1UG48IHB8U0000<>Quit<>/exi`m|#|#|#",
};

TEST(CommandsRip, MainBarAtStartAndPickerRoundTrip) {
  std::vector<std::string> args = {"--nodes", "10", "--rip", "1"};
  const char* names[] = {"ALICE", "BOB", "CAROL", "DAVE", "ERIN", "FRANK", "GRACE", "HEIDI", "IVAN"};
  for (int n = 1; n <= 9; ++n) {
    args.push_back("--user");
    args.push_back(std::to_string(n) + "=" + names[n - 1]);
  }
  TestBbs bbs(args);
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("here with you."));
  // A RIP caller's terminal does not show RIP lines, the test's emulator
  // does: the RIP caller's output is read from the transcript.
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitForCount("is here with you.", 1));

  std::string bar;
  for (const char* line : kMainBarLines) bar += std::string(line) + "\r\n";
  const std::string& transcript = alice.Transcript();
  EXPECT_EQ(Count(transcript, bar), 1u) << "the main bar did not arrive whole";
  // RIP lines reach the caller only: the local screen (which the mirror
  // repaints from its model) never shows them.
  std::string mirrored = transcript;
  mirrored.erase(mirrored.find(bar), bar.size());
  EXPECT_EQ(mirrored.find("!|"), std::string::npos);
  EXPECT_TRUE(bob.Transcript().find("!|") == std::string::npos);

  // The page picker offers every named node, eight to a page.
  alice.Type("/pag\r");
  ASSERT_TRUE(alice.WaitForCount("PAGE WHO [", 1));
  ASSERT_TRUE(alice.WaitForCount("<>Quit<>q`m|#|#|#", 1));
  EXPECT_TRUE(alice.WaitForCount("<>8. HEIDI                   <>8`m", 1));
  EXPECT_EQ(Count(alice.Transcript(), "<>Next<>n`m"), 1u);
  alice.Type("N\r");
  ASSERT_TRUE(alice.WaitForCount("<>1. IVAN                    <>1`M", 1));
  ASSERT_TRUE(alice.WaitForCount("<>Previous<>p`m", 1));
  alice.Type("P\r");
  ASSERT_TRUE(alice.WaitForCount("<>2. BOB                     <>2`m", 2));
  alice.Type("2\r");
  ASSERT_TRUE(alice.WaitForCount("Enter message to be sent to ", 1));
  EXPECT_NE(WithoutCsi(alice.Transcript()).find("Enter message to be sent to BOB on NODE 2"),
            std::string::npos);
  EXPECT_TRUE(alice.WaitForCount("!|1M0CG28HHB8U1000000/exi`m|#|#|#", 1));  // the bar answers again
  alice.Type("picked you\r");
  ASSERT_TRUE(alice.WaitForCount("Page Sent", 1));
  bob.Type("\r");
  ASSERT_TRUE(bob.WaitFor("ALICE is paging you from node 1:picked you"));

  // Quitting the picker aborts the command silently.
  alice.Type("/whi\r");
  ASSERT_TRUE(alice.WaitForCount("WHISPER TO WHO", 1));
  ASSERT_TRUE(alice.WaitForCount("<>Quit<>q`m|#|#|#", 4));
  alice.Type("q\r");
  ASSERT_TRUE(alice.WaitForCount("!|1M0CG28HHB8U1000000/exi`m|#|#|#", 2));
  alice.Type("/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
  bob.Type("/exi\r");
  EXPECT_EQ(bob.WaitExit(), 0);
}

}  // namespace
}  // namespace ziq::test
