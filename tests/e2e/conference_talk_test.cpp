// Callers talking on a channel: what the sender and the others see, joining
// and leaving, and the node table each door leaves behind.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conference/spool_wake.h"
#include "host/records.h"
#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

// Every test sets up its own TestBbs, starts a DoorProcess for each caller it needs, and drives
// them with typed lines, a hang-up or a signal. Results are read from three places: the callers'
// screens, the node's record in NODES.SL2 and the spool folder. A second door starts only after
// the first has shown who is present, so each test knows which summary and which join announcement
// to expect. Node records are read after the awaited text or exit, when the door has already
// written them.
NodeRecord ReadNodeRecord(const TestBbs& bbs, int n) {
  std::ifstream in(bbs.DataDir() + "/NODES.SL2", std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  NodeRecord r;
  // Records are indexed by node number from the start of the file, so node 1 begins at byte kSize,
  // not at 0. The second condition stops at the end of a short file; bytes it does not hold leave
  // r as constructed.
  for (size_t i = 0; i < NodeRecord::kSize && n * NodeRecord::kSize + i < bytes.size(); ++i) {
    r.bytes[i] = static_cast<uint8_t>(bytes[n * NodeRecord::kSize + i]);
  }
  return r;
}

// A folder that cannot be opened gives an empty list, just like an empty folder.
std::vector<std::string> SpoolFiles(const TestBbs& bbs) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(bbs.SpoolDir().c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

// The row above the bottom-most row that begins with the text; "" when none does.
std::string RowAbove(DoorProcess& p, const std::string& prefix) {
  // Stops at row 2 because row 1 has no row above it to return. The rfind from position 0 matches
  // only at the start of a row, so the text further along a row does not count.
  for (int r = p.Screen().Rows(); r >= 2; --r) {
    if (p.Screen().Row(r).rfind(prefix, 0) == 0) return p.Screen().Row(r - 1);
  }
  return "";
}

// The users belong to nodes 1 to 3, but a user counts as present only while a door runs for that
// node: the first caller in still reads "Nobody is here with you."
TestBbs ThreeUsers() {
  return TestBbs({"--nodes", "3", "--user", "1=ALICE", "--user", "2=BOB", "--user", "3=CAROL"});
}

TEST(ConferenceTalk, TwoCallersTalk) {
  TestBbs bbs = ThreeUsers();
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("Nobody is here with you."));
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("BOB, is here with you."));
  ASSERT_TRUE(bob.WaitFor("ALICE just joined this channel!"));

  // Both sides have seen each other by now, so the line has a known recipient.
  alice.Type("hello there\r");
  EXPECT_TRUE(alice.WaitFor("Message Sent"));
  ASSERT_TRUE(bob.WaitFor("ALICE: hello there"));
  // Incoming lines stand under a "***" line that follows the prompt.
  EXPECT_EQ(RowAbove(bob, "ALICE: hello there"), ":***") << bob.Screen().Dump();

  bob.Type("hi alice\r");
  EXPECT_TRUE(alice.WaitFor("BOB: hi alice"));
  // Checked once Alice has the line, so it has already been delivered when Bob's screen is
  // searched for a copy under his own name.
  EXPECT_FALSE(bob.Screen().Contains("BOB: hi alice"));
}

// With a poll cadence of half an hour a line can only arrive by its wake;
// with the wake's name taken by another socket it arrives by a short cadence.
TEST(ConferenceTalk, ALineArrivesByItsWakeOrElseByTheCadence) {
  struct Case {
    const char* cadence;
    bool nameTaken;
  } cases[] = {{"30000", false}, {"2", true}};
  for (const Case& c : cases) {
    TestBbs bbs = ThreeUsers();
    // Written before either door starts, with the same number on both lines.
    std::ofstream(bbs.DoorDir() + "/qx_ziq.cfg") << c.cadence << "\r\n" << c.cadence << "\r\n";
    int taken = -1;
    if (c.nameTaken) {
      // Only node 2's name is taken, and before Bob's door starts, so his door finds it in use
      // while Alice's stays free.
      std::string name = WakeName(bbs.SpoolDir() + "node2.tel");
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The name goes in after a leading zero byte, which makes it a Linux abstract socket name
      // with no file behind it.
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      taken = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      // The length covers the family, the zero byte and exactly the name. Abstract names have no
      // terminator, so passing the size of the whole struct would bind a different name, padded
      // with zeros.
      ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
                0);
    }
    DoorProcess bob(bbs, 2);
    ASSERT_TRUE(bob.WaitFor("Nobody is here with you.")) << c.cadence;
    DoorProcess alice(bbs, 1);
    ASSERT_TRUE(alice.WaitFor("BOB, is here with you.")) << c.cadence;
    EXPECT_TRUE(bob.WaitFor("ALICE just joined this channel!")) << c.cadence;
    alice.Type("are you awake?\r");
    EXPECT_TRUE(bob.WaitFor("ALICE: are you awake?")) << c.cadence;
    bob.Type("wide awake\r");
    EXPECT_TRUE(alice.WaitFor("BOB: wide awake")) << c.cadence;
    // An abstract name is freed when its socket closes, so the socket stays open until both lines
    // have arrived.
    if (taken >= 0) close(taken);
  }
}

TEST(ConferenceTalk, AloneTheLineReachesNobody) {
  TestBbs bbs = ThreeUsers();
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  alice.Type("anyone?\r");
  EXPECT_TRUE(alice.WaitFor("<there is currently no one else here with you>"));
  // With no recipient, nothing may be left behind in the spool folder.
  EXPECT_TRUE(SpoolFiles(bbs).empty());
}

TEST(ConferenceTalk, SummariesAnnouncementsAndLeaving) {
  TestBbs bbs = ThreeUsers();
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("You're in the MAIN channel."));
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("ALICE, is here with you."));
  DoorProcess carol(bbs, 3);
  ASSERT_TRUE(carol.WaitFor("ALICE, BOB, are here with you."));
  EXPECT_TRUE(alice.WaitFor("CAROL just joined this channel!"));
  EXPECT_TRUE(bob.WaitFor("CAROL just joined this channel!"));

  carol.Type("/exit\r");
  EXPECT_EQ(carol.WaitExit(), 0);
  EXPECT_TRUE(alice.WaitFor("CAROL just left teleconference!"));
  EXPECT_TRUE(bob.WaitFor("CAROL just left teleconference!"));
  // Leaving empties the channel but keeps the user name and status 2, so the channel is the field
  // that tells a caller who left from one still talking.
  NodeRecord r = ReadNodeRecord(bbs, 3);
  EXPECT_EQ(r.Status(), 2);
  EXPECT_EQ(r.Channel(), "");
  EXPECT_EQ(r.UserName(), "CAROL");

  // Gone for the others' scans: a line now reaches one caller.
  alice.Type("still here?\r");
  EXPECT_TRUE(bob.WaitFor("ALICE: still here?"));
  EXPECT_EQ(ReadNodeRecord(bbs, 1).Channel(), "MAIN");
}

TEST(ConferenceTalk, StartChannelIsUpperCasedAndCut) {
  TestBbs bbs = ThreeUsers();
  DoorProcess alice(bbs, 1, "quiet corner of the board");
  // The cut is at 13 characters: "QUIET CORNER" is 12, and the space after it is the 13th. That
  // kept space gives the two spaces before "channel".
  EXPECT_TRUE(alice.WaitFor("You're in the QUIET CORNER  channel."));
  EXPECT_EQ(ReadNodeRecord(bbs, 1).Channel(), "QUIET CORNER ");
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("Nobody is here with you."));
  // Bob's door got no start channel, so Alice in her own channel is not among his listeners.
  bob.Type("main only\r");
  EXPECT_TRUE(bob.WaitFor("<there is currently no one else here with you>"));
}

TEST(ConferenceTalk, AHangUpLeavesTheRegularWay) {
  TestBbs bbs = ThreeUsers();
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("ALICE, is here with you."));
  bob.HangUp();
  EXPECT_EQ(bob.WaitExit(), 0);
  EXPECT_TRUE(alice.WaitFor("BOB just left teleconference!"));
  NodeRecord r = ReadNodeRecord(bbs, 2);
  EXPECT_EQ(r.Status(), 2);
  EXPECT_EQ(r.Channel(), "");
}

TEST(ConferenceTalk, SigtermAndSighupLeaveTheRegularWay) {
  TestBbs bbs = ThreeUsers();
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  // Counted in the transcript, where the name stands in another colour.
  for (int signal : {SIGTERM, SIGHUP}) {
    DoorProcess bob(bbs, 2);
    ASSERT_TRUE(bob.WaitFor("ALICE, is here with you."));
    // The counts add up over Alice's whole session: Bob's first visit, ended by SIGTERM, makes 1
    // and the second, ended by SIGHUP, makes 2. Reordering the signals would break these numbers.
    ASSERT_TRUE(alice.WaitForCount(" just joined this channel!", signal == SIGTERM ? 1 : 2));
    kill(bob.Pid(), signal);
    EXPECT_EQ(bob.WaitExit(), 0) << signal;
    EXPECT_TRUE(alice.WaitForCount(" just left teleconference!", signal == SIGTERM ? 1 : 2));
    EXPECT_EQ(ReadNodeRecord(bbs, 2).Channel(), "") << signal;
  }
}

}  // namespace
}  // namespace ziq::test
