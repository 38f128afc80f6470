// Faults: a full disk while a door saves a registry or appends to a spool,
// and doors killed outright at random moments. What is already stored stays
// whole, and a new door on the node starts cleanly.
#include <signal.h>
#include <sys/resource.h>

#include <random>

#include <gtest/gtest.h>

#include "host/records.h"
#include "host/registry_records.h"
#include "tests/stress/stress_support.h"

namespace ziq::test {
namespace {

// A door whose files may not grow beyond limitBytes, as on a disk that is
// full: writes beyond fail (SIGXFSZ ignored, the write answers EFBIG).
std::unique_ptr<DoorProcess> DoorOnAFullDisk(const TestBbs& bbs, int node, rlim_t limitBytes) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = limitBytes;
  auto previous = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limited);
  auto door = std::make_unique<DoorProcess>(bbs, node);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  return door;
}

RegistryHeader HeaderOf(const std::string& bytes) {
  RegistryHeader h;
  std::copy_n(bytes.begin(), std::min(bytes.size(), kRegistryRecordSize), h.bytes.begin());
  return h;
}

void ExpectCleanStart(const TestBbs& bbs, int node, const std::string& name) {
  DoorProcess again(bbs, node);
  EXPECT_TRUE(again.WaitFor("here with you.")) << name;
  // Viewing someone else's registry reads the whole database.
  again.Type(name == "ALICE" ? "/reg bob\r" : "/reg alice\r");
  EXPECT_TRUE(again.WaitFor("doesn't have a registry") || again.WaitFor("'s Registry")) << name;
  again.Type("/exit\r");
  EXPECT_EQ(again.WaitExit(), 0) << name;
  EXPECT_EQ(NodeOf(bbs, node).Channel(), "");
}

TEST(FullDisk, ARegistrySaveThatCannotBeWrittenLeavesTheDatabaseWhole) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--user", "2=BOB"});
  const std::string path = bbs.DoorDir() + "/registry.dat";
  const std::string before = ReadWhole(path);
  auto bob = DoorOnAFullDisk(bbs, 2, before.size());
  ASSERT_TRUE(bob->WaitFor("here with you."));
  bob->Type("/reg bob\r");
  ASSERT_TRUE(bob->WaitFor("Please answer the following questions"));
  bob->Type("home\rwork\rplay\rpc\rnothing\r");
  ASSERT_TRUE(bob->WaitFor("to save or"));
  bob->Type("\r");
  // Reported to the caller, and the door ends with the write failure.
  EXPECT_EQ(bob->WaitExit(), 101);
  EXPECT_TRUE(bob->Screen().Contains("REGISTRY.DAT") || bob->Screen().Contains("registry.dat"))
      << bob->Screen().Dump();
  const std::string after = ReadWhole(path);
  EXPECT_EQ(HeaderOf(after).RecordCount(), HeaderOf(before).RecordCount());
  EXPECT_TRUE(after.substr(0, before.size()) == before) << "the stored records changed";
  // Every door reads the database at its start: they must still start.
  ExpectCleanStart(bbs, 1, "ALICE");
}

TEST(FullDisk, ASpoolAppendThatCannotBeWrittenLeavesTheSpoolWhole) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--user", "2=BOB"});
  // ALICE is in the conference (her record says so) but her door is not
  // reading: her spool holds lines that were sent to her.
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  kill(alice.Pid(), SIGSTOP);
  const std::string spool = bbs.SpoolDir() + "node1.tel";
  std::string stored;
  while (stored.size() < 700) stored += "\\lcCAROL\\gy:\\cy an earlier line\\cr\r\n";
  {
    std::ofstream out(spool, std::ios::binary);
    out << stored;
  }
  auto bob = DoorOnAFullDisk(bbs, 2, stored.size() + 10);
  ASSERT_TRUE(bob->WaitFor("here with you."));
  bob->Type("this line does not fit on the disk\r");
  EXPECT_EQ(bob->WaitExit(), 101);
  EXPECT_TRUE(bob->Screen().Contains("node1.tel")) << bob->Screen().Dump();
  const std::string now = ReadWhole(spool);
  EXPECT_TRUE(now == stored) << "the spool holds a torn line: " << now.substr(std::min(now.size(), stored.size()));
  kill(alice.Pid(), SIGCONT);
  EXPECT_TRUE(alice.WaitFor("an earlier line"));
}

// One of the moments at which a door is killed.
struct Activity {
  std::string name;
  std::string keys;
};

TEST(Kill, DoorsKilledAtRandomMomentsDamageNothingOfTheOthers) {
  TestBbs bbs({"--nodes", "4", "--user", "1=ALICE", "--user", "2=BOB", "--user", "3=CAROL",
               "--user", "4=DAVE"});
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("here with you."));
  DoorProcess bob(bbs, 2, "SIDE");
  ASSERT_TRUE(bob.WaitFor("here with you."));
  DoorProcess carol(bbs, 3);
  ASSERT_TRUE(carol.WaitFor("here with you."));
  const std::vector<Activity> activities = {
      {"broadcast", "one line for the channel\rand another one\ryet one more line\r"},
      {"page", "/pag alice\rpaging you now\r"},
      {"registry save", "/reg dave\rhome\rwork\rplay\rpc\rnothing\r\r"},
      {"channel change", "/chn side\r/chn main\r/chn side\r"},
  };
  std::mt19937 random(20240607);
  const std::string registry = bbs.DoorDir() + "/registry.dat";
  int kills = 0;
  for (int round = 0; round < 4; ++round) {
    for (const Activity& a : activities) {
      DoorProcess dave(bbs, 4);
      ASSERT_TRUE(dave.WaitFor("here with you.")) << a.name << " round " << round;
      dave.Pump(50);
      dave.Type(a.keys);
      usleep(std::uniform_int_distribution<useconds_t>(0, 60000)(random));
      kill(dave.Pid(), SIGKILL);
      EXPECT_EQ(dave.WaitExit(), 128 + SIGKILL);
      ++kills;

      // The others' records as they were.
      NodeRecord a1 = NodeOf(bbs, 1), b2 = NodeOf(bbs, 2), c3 = NodeOf(bbs, 3);
      EXPECT_EQ(a1.UserName(), "ALICE");
      EXPECT_EQ(a1.Channel(), "MAIN");
      EXPECT_EQ(b2.UserName(), "BOB");
      EXPECT_EQ(b2.Channel(), "SIDE");
      EXPECT_EQ(c3.UserName(), "CAROL");
      EXPECT_EQ(c3.Channel(), "MAIN");
      EXPECT_EQ(NodeOf(bbs, 4).UserName(), "DAVE");
      // The page queues: every slot's indexes inside the queue.
      std::string chat = ReadWhole(bbs.DataDir() + "/CHAT.SL2");
      for (size_t n = 0; n * ChatSlot::kSize < chat.size(); ++n) {
        EXPECT_LT(static_cast<uint8_t>(chat[n * ChatSlot::kSize]), 5) << "slot " << n;
        EXPECT_LT(static_cast<uint8_t>(chat[n * ChatSlot::kSize + 1]), 5) << "slot " << n;
      }
      // The registry: a header that counts only records that are there.
      std::string reg = ReadWhole(registry);
      RegistryHeader h = HeaderOf(reg);
      EXPECT_EQ(h.Signature(), kRegistrySignature);
      EXPECT_GE(reg.size(), kRegistryRecordSize * (1 + h.RecordCount())) << a.name;
      for (auto* other : {&alice, &bob, &carol}) other->Pump(30);
    }
  }
  std::printf("doors killed: %d\n", kills);
  RecordProperty("kills", kills);
  // The others still talk, and take the pages that got through.
  alice.Type("/pag carol\rare you there\r");
  EXPECT_TRUE(alice.WaitFor("Page Sent"));
  carol.Type("still talking\r");
  EXPECT_TRUE(alice.WaitFor("CAROL: still talking"));
  EXPECT_TRUE(carol.WaitFor("are you there"));
  ExpectCleanStart(bbs, 4, "DAVE");
}

}  // namespace
}  // namespace ziq::test
