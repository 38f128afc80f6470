// Doors on two machines sharing the BBS folder over GlusterFS, run by
// tests/multihost/rig.sh: callers on different machines talk, page and
// change channels, lines are neither lost nor doubled, and the volume or its
// server failing ends the doors with a report.
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "conference/spool_file.h"
#include "tests/multihost/rig_machines.h"
#include "tests/support/child_process.h"
#include "tests/support/occurrences.h"

namespace ziq::test {
namespace {

// ALICE on machine a (node 1) and BOB on machine b (node 2), both present.
struct TwoMachines {
  explicit TwoMachines(const std::string& name) : bbs(name) {
    bob = bbs.Door('b', 2);
    EXPECT_TRUE(bob->WaitFor("Nobody is here with you.", 20000));
    alice = bbs.Door('a', 1);
    EXPECT_TRUE(alice->WaitFor("BOB, is here with you.", 20000));
    EXPECT_TRUE(bob->WaitFor("ALICE just joined this channel!", 20000));
  }
  SharedBbs bbs;
  std::unique_ptr<DoorProcess> alice, bob;
};

TEST(Multihost, CallersOnTwoMachinesChatPageAndChangeChannels) {
  TwoMachines m("talk");
  m.alice->Type("hello from a\r");
  EXPECT_TRUE(m.alice->WaitFor("Message Sent"));
  EXPECT_TRUE(m.bob->WaitFor("ALICE: hello from a"));
  m.bob->Type("hello from b\r");
  EXPECT_TRUE(m.alice->WaitFor("BOB: hello from b"));

  m.bob->Type("/who\r");
  EXPECT_TRUE(m.bob->WaitFor("Node 1: ALICE"));
  EXPECT_TRUE(m.bob->WaitFor("Node 4: DAVE"));

  m.alice->Type("/pag bob\r");
  ASSERT_TRUE(m.alice->WaitFor("Enter message to be sent to BOB on NODE 2"));
  m.alice->Type("over here\r");
  ASSERT_TRUE(m.alice->WaitFor("Page Sent"));
  m.bob->Type("\r");
  EXPECT_TRUE(m.bob->WaitFor("ALICE is paging you from node 1:over here"));

  m.alice->Type("/chn sports\r");
  ASSERT_TRUE(m.alice->WaitFor("You're in the SPORTS channel."));
  EXPECT_TRUE(m.bob->WaitFor("ALICE just left this channel!"));
  EXPECT_EQ(m.bbs.Node(1).Channel(), "SPORTS");
  m.bob->Type("/chn sports\r");
  ASSERT_TRUE(m.bob->WaitFor("You're in the SPORTS channel."));
  EXPECT_TRUE(m.alice->WaitFor("BOB just joined this channel!"));
  m.bob->Type("sports talk\r");
  EXPECT_TRUE(m.alice->WaitFor("BOB: sports talk"));

  m.alice->Type("/exi\r");
  EXPECT_EQ(m.alice->WaitExit(20000), 0);
  EXPECT_TRUE(m.bob->WaitFor("ALICE just left teleconference!"));
  m.bob->Type("/exi\r");
  EXPECT_EQ(m.bob->WaitExit(20000), 0);
  EXPECT_EQ(m.bbs.Node(1).Channel(), "");
  EXPECT_EQ(m.bbs.Node(2).Channel(), "");
}

std::string Token(char side, int i) { return std::string(1, side) + "x" + std::to_string(i) + "y"; }

TEST(Multihost, TwoDoorsSendTwoHundredLinesEachNoneLostNoneDoubled) {
  constexpr int kLines = 200;
  TwoMachines m("lines");
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) {
    m.alice->Type(Token('a', i) + "\r");
    m.bob->Type(Token('b', i) + "\r");
    ASSERT_TRUE(m.alice->WaitForCount("Message Sent", i + 1, 20000)) << i;
    ASSERT_TRUE(m.bob->WaitForCount("Message Sent", i + 1, 20000)) << i;
  }
  EXPECT_TRUE(m.bob->WaitFor(Token('a', kLines - 1), 20000));
  EXPECT_TRUE(m.alice->WaitFor(Token('b', kLines - 1), 20000));
  m.alice->Pump(1000);
  m.bob->Pump(1000);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("seconds", std::to_string(seconds));
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(Occurrences(m.bob->Transcript(), Token('a', i)), 1u) << Token('a', i);
    EXPECT_EQ(Occurrences(m.alice->Transcript(), Token('b', i)), 1u) << Token('b', i);
  }
}

// A child process on machine m running body; its exit code is returned by Join.
pid_t Spawn(char m, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(EnterMachine(m) ? body() : 125);
  return pid;
}

int Join(pid_t pid) { return WaitChild(pid, 120000); }

TEST(Multihost, TakeOverLoopUnderAppendsFromTheOtherMachineLosesNothing) {
  constexpr int kLines = 2000;
  SharedBbs bbs("takeover");
  const std::string spool = bbs.Spool(2);
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  auto writer = [&](char side) {
    return [&, side] {
      for (int i = 0; i < kLines; ++i) {
        if (AppendToSpool(spool, Token(side, i) + "\r\n") != 0) return 1;
      }
      return 0;
    };
  };
  // Node 2's owner on machine b takes its file over until it has every line
  // or a minute has passed, and hands what it read to this process.
  pid_t owner = Spawn('b', [&] {
    close(results[0]);
    std::string all;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    size_t lines = 0;
    while (lines < 2 * kLines && std::chrono::steady_clock::now() < deadline) {
      std::string content;
      if (TakeOverSpool(spool, spool + ".own", content) != 0) return 1;
      for (char c : content) lines += c == '\n';
      all += content;
    }
    for (size_t done = 0; done < all.size();) {
      ssize_t n = write(results[1], all.data() + done, all.size() - done);
      if (n <= 0) return 2;
      done += static_cast<size_t>(n);
    }
    return 0;
  });
  pid_t fromA = Spawn('a', writer('a'));
  pid_t fromB = Spawn('b', writer('b'));
  close(results[1]);
  std::string all;
  char buffer[65536];
  for (ssize_t n; (n = read(results[0], buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  close(results[0]);
  EXPECT_EQ(Join(fromA), 0);
  EXPECT_EQ(Join(fromB), 0);
  EXPECT_EQ(Join(owner), 0);

  std::map<std::string, int> seen;
  size_t start = 0;
  for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
    ++seen[all.substr(start, end - start)];
  }
  EXPECT_EQ(start, all.size()) << "a torn line at the end";
  int lost = 0, doubled = 0;
  for (char side : {'a', 'b'}) {
    for (int i = 0; i < kLines; ++i) {
      int count = seen[Token(side, i)];
      lost += count == 0;
      doubled += count > 1;
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(doubled, 0);
  EXPECT_EQ(seen.size(), 2u * kLines);
}

// The brick goes away and comes back while two callers talk: the line typed
// meanwhile arrives once the brick is back, and the talk goes on.
TEST(MultihostBadInput, BrickRestartedMidChat) {
  TwoMachines m("brick");
  m.alice->Type("before\r");
  ASSERT_TRUE(m.bob->WaitFor("ALICE: before"));
  pid_t brick = BrickPid();
  ASSERT_GT(brick, 0);
  ASSERT_EQ(kill(brick, SIGKILL), 0);
  m.alice->Type("meanwhile\r");
  m.alice->Pump(2000);
  int rc = -1;
  Gluster({"volume", "start", TheRig().volume, "force"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(m.bob->WaitFor("ALICE: meanwhile", 60000));
  m.bob->Type("after\r");
  EXPECT_TRUE(m.alice->WaitFor("BOB: after", 60000));
  m.alice->Type("/exi\r");
  EXPECT_EQ(m.alice->WaitExit(60000), 0);
  m.bob->Type("/exi\r");
  EXPECT_EQ(m.bob->WaitExit(60000), 0);
  EXPECT_EQ(m.bbs.Node(1).Channel(), "");
  EXPECT_EQ(m.bbs.Node(2).Channel(), "");
}

// Machine a loses the volume while its caller is in: its door ends with a
// report, and machine b's caller is not left talking to a departed node.
TEST(MultihostBadInput, VolumeUnmountedOnOneMachine) {
  TwoMachines m("unmount");
  int rc = -1;
  Output(OnMachine('a', {"/usr/bin/umount", "-l", TheRig().bbs}), &rc);
  ASSERT_EQ(rc, 0);
  m.alice->Type("into the void\r");
  EXPECT_EQ(m.alice->WaitExit(120000), 3);
  EXPECT_TRUE(m.alice->Screen().Contains("Runtime error 3 (path not found) on file " +
                                         m.bbs.Dir() + "/spool/node2.tel"))
      << m.alice->Screen().Dump();
  m.bob->Type("anyone?\r");
  EXPECT_TRUE(m.bob->WaitFor("<there is currently no one else here with you>"));
  m.bob->Type("/exi\r");
  EXPECT_EQ(m.bob->WaitExit(20000), 0);

  Output(OnMachine('a', {"/usr/bin/mount", "-t", "glusterfs", "-o", TheRig().options,
                         TheRig().source, TheRig().bbs}),
         &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(m.bbs.Node(1).Channel(), "");
  EXPECT_EQ(m.bbs.Node(2).Channel(), "");
}

// The server stops while both callers are in (it does not come back, so
// this runs last): each door waits out its retries and ends with the report.
TEST(MultihostBadInput, ServerStoppedEndsEveryDoorWithAReport) {
  TwoMachines m("stopped");
  pid_t brick = BrickPid();
  ASSERT_GT(brick, 0);
  std::string glusterd = Output(OnMachine('s', {"/bin/cat", "/var/lib/glusterd/glusterd.pid"}));
  ASSERT_GT(std::atoi(glusterd.c_str()), 0);
  ASSERT_EQ(kill(brick, SIGKILL), 0);
  ASSERT_EQ(kill(std::atoi(glusterd.c_str()), SIGKILL), 0);
  m.alice->Type("nobody hears\r");
  m.bob->Type("nobody hears\r");
  EXPECT_EQ(m.alice->WaitExit(180000), 2);
  EXPECT_EQ(m.bob->WaitExit(180000), 2);
  const std::string report = "READ Error 100 on file " + m.bbs.Dir() + "/data/NODES.SL2";
  EXPECT_TRUE(m.alice->Screen().Contains(report)) << m.alice->Screen().Dump();
  EXPECT_TRUE(m.bob->Screen().Contains(report)) << m.bob->Screen().Dump();
  EXPECT_FALSE(m.alice->Screen().Contains("Share not detected"));
}

}  // namespace
}  // namespace ziq::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (int rc = ziq::test::StartInMachineA("multihost_tests"); rc != 0) return rc;
  return RUN_ALL_TESTS();
}
