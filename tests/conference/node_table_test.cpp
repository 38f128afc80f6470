#include "conference/node_table.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/conference/conference_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/failing_transfers.h"

namespace ziq {
namespace {

// Nodes: 1 ALICE (the caller), 2 BOB, 3 ALBERT, 4 empty, 5 Bea in mixed case,
// 6 BOB again on another channel.
class NodeTableTest : public ::testing::Test {
 protected:
  NodeTableTest() : t(6, 1) {
    t.SetNode(1, "ALICE", 2, "MAIN");
    t.SetNode(2, "BOB", 4, "MAIN");
    t.SetNode(3, "ALBERT", 2, "GAMES");
    t.SetNode(4, "", 2, "MAIN");
    t.SetNode(5, "Bea", 2, "MAIN");
    t.SetNode(6, "BOB", 2, "GAMES");
    t.door.ownName = "ALICE";
  }
  test::ConferenceDoor t;
};

TEST_F(NodeTableTest, CompleteNodeNameTakesTheFirstMatchInNodeOrder) {
  struct Case {
    const char* prefix;
    bool allowSelf;
    const char* expected;
  };
  const Case cases[] = {
      {"al", true, "ALICE"},
      {"al", false, "_no.name_"},  // the first match is the caller, ALBERT is not tried
      {"alb", false, "ALBERT"},
      {"", true, "ALICE"},         // the first node with a name
      {"", false, "_no.name_"},
      {"b", false, "BOB"},         // whatever the status
      {"BE", false, "BEA"},        // stored in mixed case, answered upper case
      {"bobby", true, "_no.name_"},
      {"z", true, "_no.name_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompleteNodeName(t.door, c.prefix, c.allowSelf), c.expected)
        << "prefix \"" << c.prefix << "\" allowSelf " << c.allowSelf;
  }
}

TEST_F(NodeTableTest, FindNodeByNameUnderItsFlags) {
  struct Case {
    const char* name;
    bool sameChannel;
    bool inConference;
    int16_t expected;
  };
  t.door.currentChannel = "MAIN";
  const Case cases[] = {
      {"bob", false, false, 2},   // any status, any channel, the first one
      {" BOB ", false, false, 2},
      {"BOB", true, false, 2},    // same channel, status not examined
      {"BOB", false, true, 6},    // node 2 is not in the teleconference
      {"BOB", true, true, 2},
      {"ALBERT", true, false, 0},
      {"ALBERT", false, true, 3},
      {"ALICE", true, true, 1},   // the caller's own node is not left out
      {"BEA", false, false, 0},   // the stored name is compared as stored
      {"", false, false, 0},      // node 4 has an empty name
      {"", true, false, 4},
      {"NOBODY", false, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindNodeByName(t.door, c.name, c.sameChannel, c.inConference), c.expected)
        << "name \"" << c.name << "\" sameChannel " << c.sameChannel << " inConference "
        << c.inConference;
  }
}

TEST(NodeRecordRules, PresenceNeedsStatusTwoAndTheChannel) {
  NodeRecord r;
  r.SetStatus(2);
  r.SetChannel("MAIN");
  EXPECT_TRUE(OnChannel(r, "MAIN"));
  EXPECT_FALSE(OnChannel(r, "main"));
  EXPECT_TRUE(InConference(r));
  r.SetChannel("");
  EXPECT_FALSE(InConference(r));
  r.SetChannel("MAIN");
  r.SetStatus(4);
  EXPECT_FALSE(OnChannel(r, "MAIN"));
  EXPECT_FALSE(InConference(r));
}

TEST(NodeTable, RecordsLieAtTheirNodeNumberTimes128AndKeepTheHostsBytes) {
  test::ConferenceDoor t(3, 1);
  NodeRecord r;
  ReadNode(t.door, 2, r);
  r.bytes[0] = 0x5A;
  r.bytes[113] = 0xA5;
  r.SetUserName("CAROL");
  r.SetStatus(2);
  r.SetChannel("A CHANNEL NAME THAT IS TOO LONG");
  WriteNode(t.door, 2, r);
  std::string file = test::ReadWholeFile(t.dir + "/NODES.SL2");
  ASSERT_EQ(file.size(), 4u * 128);
  auto rec = [&file](size_t offset) { return static_cast<uint8_t>(file[256 + offset]); };
  EXPECT_EQ(rec(0), 0x5A);
  EXPECT_EQ(rec(113), 0xA5);
  EXPECT_EQ(rec(81), 5);
  EXPECT_EQ(file.substr(256 + 82, 5), "CAROL");
  EXPECT_EQ(rec(111), 2);
  EXPECT_EQ(rec(114), 13);  // cut to the field
  EXPECT_EQ(file.substr(256 + 115, 13), "A CHANNEL NAM");
  EXPECT_EQ(t.Node(2).Channel(), "A CHANNEL NAM");
}

// The node table on a network folder: a server out of reach for a while is
// waited out, and a stale handle (another machine replaced the file) opens
// the file under the name again, whose records are then read and written.
TEST(NodeTable, OnANetworkFolderAnOutageIsWaitedOutAndAStaleHandleOpensTheNameAgain) {
  using Call = test::FailingTransfers::Call;
  struct Case {
    const char* what;
    Call call;
    int error, times;
    bool replaced;
  };
  const Case cases[] = {
      {"read, server out of reach", Call::Read, ENOTCONN, 5, false},
      {"read, stale handle", Call::Read, ESTALE, 1, true},
      {"write, server out of reach", Call::Write, ENOTCONN, 5, false},
      {"write, stale handle", Call::Write, ESTALE, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ConferenceDoor t(3, 1);
    t.SetNode(2, "BOB", 2, "MAIN");
    const std::string path = t.dir + "/NODES.SL2";
    // The other machine's copy: CAROL on node 3, renamed over the old file.
    auto replace = [&] {
      std::string bytes = test::ReadWholeFile(path);
      NodeRecord carol;
      carol.SetUserName("CAROL");
      std::copy(carol.bytes.begin(), carol.bytes.end(), bytes.begin() + 3 * 128);
      test::WriteFileText(path + ".new", bytes);
      rename((path + ".new").c_str(), path.c_str());
    };
    test::FailingTransfers failing(t.host.nodesFile.fd, c.call, c.error, c.times,
                                   c.replaced ? std::function<void()>(replace) : nullptr);
    t.host.share.transfers = &failing;
    NodeRecord r;
    if (c.call == Call::Read) {
      ReadNode(t.door, c.replaced ? 3 : 2, r);
      EXPECT_EQ(r.UserName(), c.replaced ? "CAROL" : "BOB");
    } else {
      r.SetUserName("DAVE");
      WriteNode(t.door, 1, r);
    }
    EXPECT_EQ(failing.Failed(), c.times);
    EXPECT_EQ(t.host.share.lastShareError, 0);
    t.host.share.transfers = nullptr;
    if (c.call == Call::Write) {
      NodeRecord written;
      const std::string file = test::ReadWholeFile(path);
      std::copy_n(file.begin() + 128, 128, written.bytes.begin());
      EXPECT_EQ(written.UserName(), "DAVE");
      std::copy_n(file.begin() + 3 * 128, 128, written.bytes.begin());
      EXPECT_EQ(written.UserName(), c.replaced ? "CAROL" : "");
    }
  }
}

// A server that stays out of reach ends the door with the READ report once
// the retries are used up, as any other failing read does.
TEST(NodeTableDeathTest, AServerOutOfReachForGoodEndsWithTheReadReport) {
  test::ConferenceDoor t(3, 1);
  test::FailingTransfers failing(t.host.nodesFile.fd, test::FailingTransfers::Call::Read, ENOTCONN,
                                 1000000);
  t.host.share.transfers = &failing;
  NodeRecord r;
  EXPECT_EXIT(ReadNode(t.door, 2, r), testing::ExitedWithCode(2),
              "READ Error 100 on file " + t.dir + "/NODES.SL2");
  t.host.share.transfers = nullptr;
}

TEST(NodeTable, NumbersOutsideTheTableAreNeverReadOrWritten) {
  test::ConferenceDoor t(2, 1);
  std::string before = test::ReadWholeFile(t.dir + "/NODES.SL2");
  NodeRecord r;
  r.SetUserName("GHOST");
  r.SetStatus(2);
  for (int16_t n : {int16_t{0}, int16_t{3}, int16_t{-1}, int16_t{200}}) {
    WriteNode(t.door, n, r);
    NodeRecord read;
    read.bytes.fill(0xFF);
    ReadNode(t.door, n, read);
    EXPECT_EQ(read.UserName(), "") << n;
    EXPECT_EQ(read.Status(), 0) << n;
  }
  EXPECT_EQ(test::ReadWholeFile(t.dir + "/NODES.SL2"), before);
}

TEST(NodeTable, OneNodeScansNodeOneOnly) {
  test::ConferenceDoor t(1, 1);
  t.SetNode(1, "ALICE", 2, "MAIN");
  t.door.ownName = "ALICE";
  EXPECT_EQ(CompleteNodeName(t.door, "A", true), "ALICE");
  EXPECT_EQ(FindNodeByName(t.door, "ALICE", true, true), 1);
}

// Whether another process can take one byte of NODES.SL2 while this one holds
// the node-table lock.
bool OtherProcessCanLock(const std::string& path, off_t offset) {
  pid_t child = fork();
  if (child == 0) {
    int fd = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    _exit(fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : 1);
  }
  return test::WaitChild(child, 10000) == 0;
}

TEST(NodeTable, TheLockCoversBytesTenToFourteen) {
  test::ConferenceDoor t(4, 1);
  std::string path = t.dir + "/NODES.SL2";
  LockNodeTable(t.door);
  EXPECT_FALSE(OtherProcessCanLock(path, 10));
  EXPECT_FALSE(OtherProcessCanLock(path, 14));
  EXPECT_TRUE(OtherProcessCanLock(path, 9));
  EXPECT_TRUE(OtherProcessCanLock(path, 15));
  UnlockNodeTable(t.door);
  EXPECT_TRUE(OtherProcessCanLock(path, 10));
}

}  // namespace
}  // namespace ziq
