// The spool wake: a line sent to a node wakes that node's door and no other;
// a wake that is missing, taken, full or left by a door that died costs the
// poll cadence and never a line, and no sender ever waits on one.
#include "conference/spool_wake.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "conference/main_loop.h"
#include "conference/spool.h"
#include "conference/spool_file.h"
#include "tests/conference/conference_fixture.h"
#include "tests/support/child_process.h"

namespace ziq {
namespace {

bool Readable(int fd) {
  struct pollfd p {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// A listener of its own: a terminal without a caller, whose slice waits on
// the wake descriptors alone.
struct Listener {
  Terminal term;
  SpoolWake wake;
  explicit Listener(const std::string& spoolPath) {
    term.console.Attach(nullptr, Charset::Cp437);
    term.sliceMillis = 20;
    listening = wake.Listen(term, spoolPath);
  }
  // One idle slice; true when it was ended by a wake.
  bool Woken() {
    term.woke = false;
    IdleSlice(term);
    return term.woke;
  }
  bool listening = false;
};

// A socket of the given type bound to the wake name of a spool file, as a
// stranger or a stale listener would hold it.
int TakeName(const std::string& spoolPath, int type) {
  std::string name = WakeName(spoolPath);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  if (type == SOCK_STREAM) listen(fd, 1);
  return fd;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SpoolWake, ALineWakesItsRecipientOnlyAndLeavesNothingInTheFolder) {
  test::ConferenceDoor t(6, 1);
  Listener three(t.Spool(3)), five(t.Spool(5));
  ASSERT_TRUE(three.listening);
  ASSERT_TRUE(five.listening);
  std::vector<std::string> before = Entries(t.dir);

  SendToNode(t.door, "for node 5", 5);
  EXPECT_TRUE(five.Woken());
  EXPECT_FALSE(three.Woken());
  EXPECT_FALSE(Readable(five.term.wakeFds[0]));  // drained: the next wait cannot spin
  EXPECT_FALSE(five.Woken());

  SendToNode(t.door, "for node 3", 3);
  SendToNode(t.door, "for node 3 again", 3);
  EXPECT_TRUE(three.Woken());  // both wakes in one
  EXPECT_FALSE(three.Woken());
  EXPECT_FALSE(five.Woken());

  // Beside the two spool files the folder holds what it held before.
  std::vector<std::string> after = Entries(t.dir);
  for (const char* spool : {"node3.tel", "node5.tel"}) {
    auto at = std::find(after.begin(), after.end(), spool);
    ASSERT_NE(at, after.end()) << spool;
    after.erase(at);
  }
  EXPECT_EQ(after, before);

  five.wake.Stop();
  EXPECT_TRUE(five.term.wakeFds.empty());
  EXPECT_FALSE(five.term.wakeCheck);
}

TEST(SpoolWake, TheNameFollowsTheFolderAndTheFileNotThePath) {
  test::ConferenceDoor t(2, 1);
  std::filesystem::create_directory(t.dir + "/other");
  std::filesystem::create_directory_symlink(t.dir, t.dir + "/other/link");
  const std::string name = WakeName(t.dir + "/node1.tel");
  ASSERT_FALSE(name.empty());
  struct Case {
    std::string path;
    bool same;
  } cases[] = {
      {t.dir + "/./node1.tel", true},
      {t.dir + "/other/link/node1.tel", true},
      {t.dir + "/other/../node1.tel", true},
      {t.dir + "/node2.tel", false},
      {t.dir + "/other/node1.tel", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WakeName(c.path) == name, c.same) << c.path;
  EXPECT_EQ(WakeName(t.dir + "/missing/node1.tel"), "");
  EXPECT_EQ(WakeName(t.dir + "/node1.tel/node1.tel"), "");  // no folder there
}

TEST(SpoolWake, AFolderThatCannotBeLookedAtLeavesTheCadenceAlone) {
  test::ConferenceDoor t(2, 1);
  SpoolWake wake;
  EXPECT_FALSE(wake.Listen(t.term, t.dir + "/missing/node1.tel"));
  EXPECT_TRUE(wake.Started());
  EXPECT_FALSE(wake.Active());
  EXPECT_TRUE(t.term.wakeFds.empty());
  wake.Wake(t.dir + "/missing/node2.tel");  // nothing to wake, and no harm
}

// The own wake name held by another datagram socket (an earlier door of the
// node that still runs, a stranger): the door listens on nothing, a sender's
// wake goes elsewhere without waiting, and the chat prompt still shows the
// line at the turn of its cadence. A socket of another type under the name
// is a name of its own and takes nothing away.
TEST(SpoolWake, ATakenNameStillDeliversByTheCadence) {
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    test::ConferenceDoor t(2, 1);
    int taken = TakeName(t.Spool(1), type);
    ASSERT_GE(taken, 0);
    WatchOwnSpool(t.door);
    EXPECT_TRUE(t.door.spoolWake.Started());
    EXPECT_EQ(t.door.spoolWake.Active(), type != SOCK_DGRAM) << type;

    test::ConferenceDoor sender(2, 2);
    sender.door.params.spoolDir = t.dir + "/";
    SendToNode(sender.door, "\\lcBOB\\gy:\\cy by the cadence\\cr", 1);
    t.door.doorStartTime = t.clock.now;
    t.door.mainPoll = 2;
    t.caller.keys = "\r";
    t.caller.quietReads = 30;
    EXPECT_EQ(ReadInputLine(t.door, 225, true), "");
    EXPECT_NE(t.ScreenText().find("by the cadence"), std::string::npos) << type;
    EXPECT_FALSE(test::FileExists(t.Spool(1)));
    close(taken);
  }
}

// A recipient that stops reading: its queue fills, the sender goes on at
// once, every line is in the file, and one slice takes all the wakes.
TEST(SpoolWake, AFullWakeQueueNeitherStopsTheSenderNorLosesALine) {
  test::ConferenceDoor t(2, 1);
  Listener two(t.Spool(2));
  ASSERT_TRUE(two.listening);
  constexpr int kLines = 500;
  for (int i = 0; i < kLines; ++i) SendToNode(t.door, "line " + std::to_string(i), 2);
  EXPECT_TRUE(two.Woken());
  EXPECT_FALSE(Readable(two.term.wakeFds[0]));
  std::string content;
  ASSERT_EQ(TakeOverSpool(t.Spool(2), t.Spool(2) + ".own", content), 0);
  EXPECT_EQ(test::Occurrences(content, "\r\n"), static_cast<size_t>(kLines));
}

// A door that died: its name goes with it, a wake to it goes nowhere, and the
// next door of the node listens on the same name.
TEST(SpoolWake, ADeadRecipientLeavesNoWakeBehind) {
  test::ConferenceDoor t(2, 1);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    Listener two(t.Spool(2));
    char ok = two.listening ? 'y' : 'n';
    [[maybe_unused]] ssize_t ignored = write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  EXPECT_FALSE(Listener(t.Spool(2)).listening);  // taken while the first one runs
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);

  SendToNode(t.door, "to nobody awake", 2);
  EXPECT_TRUE(test::FileExists(t.Spool(2)));
  Listener next(t.Spool(2));
  EXPECT_TRUE(next.listening);
  EXPECT_FALSE(next.Woken());  // nothing stale waiting
}

// Many senders at once, far more wakes than the queue holds: none of them
// waits, the recipient wakes, every line is there once.
TEST(SpoolWake, ManySendersWakingOneRecipientAtOnce) {
  test::ConferenceDoor t(2, 1);
  Listener one(t.Spool(1));
  ASSERT_TRUE(one.listening);
  constexpr int kSenders = 8;
  constexpr int kLines = 200;
  std::vector<pid_t> senders;
  for (int s = 0; s < kSenders; ++s) {
    pid_t pid = fork();
    if (pid == 0) {
      SpoolWake wake;
      int failures = 0;
      for (int i = 0; i < kLines; ++i) {
        std::string line = "s" + std::to_string(s) + "-" + std::to_string(i) + "\r\n";
        failures += AppendToSpool(t.Spool(1), line) != 0;
        wake.Wake(t.Spool(1));
      }
      _exit(failures == 0 ? 0 : 1);
    }
    senders.push_back(pid);
  }
  for (pid_t pid : senders) EXPECT_EQ(test::WaitChild(pid), 0);
  EXPECT_TRUE(one.Woken());
  EXPECT_FALSE(one.Woken());
  std::string content;
  ASSERT_EQ(TakeOverSpool(t.Spool(1), t.Spool(1) + ".own", content), 0);
  for (int s = 0; s < kSenders; ++s) {
    for (int i = 0; i < kLines; ++i) {
      std::string line = "s" + std::to_string(s) + "-" + std::to_string(i) + "\r\n";
      EXPECT_EQ(test::Occurrences(content, line), 1u) << line;
    }
  }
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
