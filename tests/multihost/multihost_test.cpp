// Doors on two machines sharing the BBS folder over GlusterFS. Run by
// tests/multihost/rig.sh, which makes the machines (network and mount
// namespaces) and tells this program where they are; this process works in
// machine a's mount namespace, so the BBS folder it sees is machine a's view.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conference/spool_file.h"
#include "host/records.h"
#include "tests/support/door_harness.h"
#include "tests/support/occurrences.h"

namespace ziq::test {
namespace {

struct Rig {
  std::string dir;      // namespace handles
  std::string bbs;      // the shared folder, same path on both machines
  std::string prefix;   // of the network namespaces
  std::string source;   // server:/volume, and the client mount options
  std::string options;
};

const Rig& TheRig() {
  static const Rig rig = [] {
    auto env = [](const char* name) {
      const char* value = std::getenv(name);
      return std::string(value != nullptr ? value : "");
    };
    return Rig{env("ZIQ_RIG_DIR"), env("ZIQ_RIG_BBS"), env("ZIQ_RIG_PREFIX"),
               env("ZIQ_RIG_SOURCE"), env("ZIQ_RIG_OPTIONS")};
  }();
  return rig;
}

// The machines' namespaces, opened before this process enters machine a:
// inside a machine the handles of the rig are not to be seen. Children
// inherit the descriptors and name them through /proc/self/fd.
struct MachineHandles {
  int net = -1;
  int mount = -1;
};

const MachineHandles& Handles(char m) {
  static const auto open = [](const std::string& path) { return ::open(path.c_str(), O_RDONLY); };
  static const MachineHandles handles[2] = {
      {open("/run/netns/" + TheRig().prefix + "-a"), open(TheRig().dir + "/mnt-a")},
      {open("/run/netns/" + TheRig().prefix + "-b"), open(TheRig().dir + "/mnt-b")}};
  return handles[m == 'a' ? 0 : 1];
}

bool MachinesReachable() {
  for (char m : {'a', 'b'}) {
    if (Handles(m).net < 0 || Handles(m).mount < 0) return false;
  }
  return true;
}

bool EnterMachine(char m) { return setns(Handles(m).mount, CLONE_NEWNS) == 0; }

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A command line run on machine m ('a' or 'b') in folder wd.
std::vector<std::string> OnMachine(char m, const std::vector<std::string>& argv,
                                   const std::string& wd = "/") {
  std::vector<std::string> out = {"/usr/bin/nsenter", "--net=" + FdPath(Handles(m).net),
                                  "--mount=" + FdPath(Handles(m).mount), "--wd=" + wd, "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

int Run(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) line += "'" + a + "' ";
  return std::system((line + ">/dev/null 2>&1").c_str());
}



// A test BBS in its own folder of the shared volume, made on machine a.
class SharedBbs {
 public:
  explicit SharedBbs(const std::string& name) : dir_(TheRig().bbs + "/" + name) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    std::string output;
    int rc = TestBbs::Ziqhost({"init", dir_, "--nodes", "4", "--user", "1=ALICE", "--user",
                               "2=BOB", "--user", "3=CAROL", "--user", "4=DAVE:1"},
                              &output);
    if (rc != 0) ADD_FAILURE() << "ziqhost init: " << output;
  }
  const std::string& Dir() const { return dir_; }
  std::string Spool(int n) const { return dir_ + "/spool/node" + std::to_string(n) + ".tel"; }

  // The caller of node n on machine m.
  std::unique_ptr<DoorProcess> Door(char m, int n, const std::string& channel = "") const {
    std::vector<std::string> argv = {std::string(ZIQ_BUILD_DIR) + "/qx_ziq", dir_ + "/spool/",
                                     channel, dir_ + "/node" + std::to_string(n) + "/"};
    return std::make_unique<DoorProcess>(OnMachine(m, argv, dir_ + "/door"), "/",
                                         std::vector<std::string>{"ZIQ_CHARSET=utf8"});
  }

  NodeRecord Node(int n) const {
    std::ifstream in(dir_ + "/data/NODES.SL2", std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    NodeRecord r;
    for (size_t i = 0; i < NodeRecord::kSize && n * NodeRecord::kSize + i < bytes.size(); ++i) {
      r.bytes[i] = static_cast<uint8_t>(bytes[n * NodeRecord::kSize + i]);
    }
    return r;
  }

 private:
  std::string dir_;
};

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

int Join(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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

}  // namespace
}  // namespace ziq::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const ziq::test::Rig& rig = ziq::test::TheRig();
  if (rig.dir.empty() || rig.bbs.empty() || rig.prefix.empty()) {
    std::fprintf(stderr, "multihost_tests: run by tests/multihost/rig.sh\n");
    return 77;
  }
  if (!ziq::test::MachinesReachable() || !ziq::test::EnterMachine('a')) {
    std::fprintf(stderr, "multihost_tests: cannot enter machine a\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
