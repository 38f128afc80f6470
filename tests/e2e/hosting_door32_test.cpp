// The DOOR32.SYS bridge: `ziqhost door32` started the way a BBS starts a
// native door, on a pseudo-terminal or with the caller's socket handed over.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/support/door_harness.h"
#include "tests/support/loopback.h"

namespace ziq::test {
namespace {

// The tests write a drop file from DropLines, run the bridge on it through Door32 or Ziqhost, and
// compare what the callers see with the records on disk. The defaults describe Carol on node 2,
// and a test changes only the fields it is about. In the sessions that run, the bridge fills in
// the node's record before the door starts and clears it after the door ends, so records are read
// once while the caller is in and again after WaitExit. The refused drop files must leave the
// existing record alone.
struct DropLines {
  std::string commType = "0", handle = "0", realName = "Carol Smith", alias = "Carol";
  std::string minutes = "45", emulation = "1", node = "2";
};

// The eleven lines in the order a BBS writes them, with the given line end
// and anything the BBS adds after them.
std::string DropText(const DropLines& d, const std::string& eol = "\r\n",
                     const std::string& trailer = "") {
  std::vector<std::string> lines = {d.commType, d.handle,   "38400",    "Test BBS v1.0",
                                    "17",       d.realName, d.alias,    "20",
                                    d.minutes,  d.emulation, d.node};
  std::string text;
  for (const auto& l : lines) text += l + eol;
  return text + trailer;
}

// Truncates an earlier file of that name, so successive cases can reuse one path without leftovers
// from a longer text.
std::string WriteDropFile(const std::string& dir, const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

NodeRecord ReadNodeRecord(const std::string& dataDir, int node) {
  NodeRecord r;
  std::ifstream in(dataDir + "/NODES.SL2", std::ios::binary);
  // Node numbers index the file directly, so node 2 starts at byte 2 * kSize. A read that fails
  // leaves r as constructed.
  in.seekg(node * static_cast<int>(NodeRecord::kSize));
  in.read(reinterpret_cast<char*>(r.bytes.data()), NodeRecord::kSize);
  return r;
}

// The folder must end in a slash, because the file name is appended directly.
HostConfig ReadConfig(const std::string& nodeDir) {
  HostConfig c;
  std::ifstream in(nodeDir + "CONFIG.SL2", std::ios::binary);
  in.read(reinterpret_cast<char*>(c.bytes.data()), HostConfig::kSize);
  return c;
}

// Status 0 and no name mark a free node. This is stricter than what a door leaves by itself, which
// keeps the name and status 2; the bridge does the rest of the clearing.
void ExpectFree(const NodeRecord& r) {
  EXPECT_EQ(r.UserName(), "");
  EXPECT_EQ(r.Channel(), "");
  EXPECT_EQ(r.Status(), 0);
}

// Runs the bridge as a caller's process, so its screen, typing and hang-up work as they do for a
// door started directly.
DoorProcess Door32(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {std::string(ZIQ_BUILD_DIR) + "/ziqhost", "door32"};
  argv.insert(argv.end(), args.begin(), args.end());
  return DoorProcess(argv, cwd, {"ZIQ_CHARSET=utf8"});
}

TEST(HostingDoor32, TheDoorRunsForTheDropFilesNodeNameAndTimeAndTheRecordIsClearedAfter) {
  TestBbs bbs({"--nodes", "4", "--user", "1=ALICE"});
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));

  // LF line ends, blank lines after the eleventh, a file name in lower case
  // given in upper case.
  std::string drop = DropText(DropLines{}, "\n", "\n\nextra\n");
  WriteDropFile(bbs.Dir(), "door32.sys", drop);
  DoorProcess carol = Door32({bbs.Dir() + "/DOOR32.SYS", "--bbs", bbs.Dir()}, bbs.Dir());
  ASSERT_TRUE(carol.WaitFor("ALICE, is here with you."));
  EXPECT_TRUE(alice.WaitFor("CAROL just joined this channel!"));

  NodeRecord r = ReadNodeRecord(bbs.DataDir(), 2);
  EXPECT_EQ(r.UserName(), "CAROL");
  EXPECT_EQ(r.Status(), 2);
  EXPECT_EQ(r.Channel(), "MAIN");
  HostConfig config = ReadConfig(bbs.NodeDir(2));
  EXPECT_EQ(config.OwnNode(), 2);
  EXPECT_EQ(config.MinutesLeft(), 45);
  EXPECT_FALSE(config.Rip());

  carol.Type("hello from the BBS\r");
  EXPECT_TRUE(alice.WaitFor("CAROL: hello from the BBS"));
  carol.Type("/EXI\r");
  EXPECT_EQ(carol.WaitExit(), 0);
  EXPECT_TRUE(alice.WaitFor("CAROL just left teleconference!"));
  // Valid only after WaitExit, since the record is cleared after the door has ended.
  ExpectFree(ReadNodeRecord(bbs.DataDir(), 2));
}

TEST(HostingDoor32, TheFirstUseMakesTheSharedSystemAndAHangUpEndsTheDoor) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a string literal.
  char dirTemplate[] = "/tmp/zqXXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::string dir = dirTemplate;
  DropLines d;
  d.commType = "2";  // telnet, but no socket handed over: the door's own stdio
  d.handle = "-1";
  d.node = "3";
  d.emulation = "3";  // RIP
  d.realName = "Erin Example";
  d.alias = "";       // no handle: the real name is used
  WriteDropFile(dir, "DOOR32.SYS", DropText(d));
  {
    // No TestBbs here: the folder holds only the drop file, and the bridge has to create the data
    // and node folders. Node 3 is the highest that --nodes 3 allows.
    DoorProcess erin = Door32({dir + "/DOOR32.SYS", "--bbs", dir, "--nodes", "3"}, dir);
    ASSERT_TRUE(erin.WaitFor("Nobody is here with you."));
    EXPECT_EQ(ReadNodeRecord(dir + "/data", 3).UserName(), "ERIN EXAMPLE");
    HostConfig config = ReadConfig(dir + "/node3/");
    EXPECT_EQ(config.NodeCount(), 3);
    EXPECT_TRUE(config.Rip());
    erin.HangUp();
    EXPECT_EQ(erin.WaitExit(), 0);
  }
  ExpectFree(ReadNodeRecord(dir + "/data", 3));
  // Clearing the node leaves the shared files in place for the next caller.
  for (const char* f : {"USER.SL2", "ALIAS.SL2", "CHAT.SL2"}) {
    EXPECT_TRUE(std::filesystem::exists(dir + "/data/" + f)) << f;
  }
  std::filesystem::remove_all(dir);
}

TEST(HostingDoor32, AHandedOverSocketIsBridgedWithTheTelnetProtocol) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE"});
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  int pair[2];
  // The BBS's end of the connection is inherited by the bridge; the caller's is not.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(fcntl(pair[1], F_SETFD, 0), 0);
  DropLines d;
  d.commType = "2";
  d.handle = std::to_string(pair[1]);
  WriteDropFile(bbs.Dir(), "DOOR32.SYS", DropText(d));
  DoorProcess bridge =
      Door32({bbs.Dir() + "/DOOR32.SYS", "--bbs", bbs.Dir(), "--real-name"}, bbs.Dir());
  // Closed only after the bridge has started, or there would be nothing to inherit. From here on
  // the bridge side alone holds this end.
  close(pair[1]);
  TelnetClient carol(pair[0], true);
  ASSERT_TRUE(carol.WaitFor("ALICE, is here with you."));
  EXPECT_TRUE(carol.Received("WILL 1"));
  // A telnet request, DO 99 (0x63), sits in the middle of the line. The bridge must take out its
  // three bytes, so that Alice reads "hi there", and refuse the option with WONT 99.
  carol.Type(std::string("hi") + kIac + static_cast<char>(kDo) + '\x63' + " there\r\n");
  EXPECT_TRUE(alice.WaitFor("CAROL SMITH: hi there"));
  EXPECT_TRUE(carol.WaitFor("Message Sent"));
  EXPECT_TRUE(carol.Received("WONT 99"));
  carol.HangUp();
  EXPECT_TRUE(alice.WaitFor("CAROL SMITH just left teleconference!"));
  EXPECT_EQ(bridge.WaitExit(), 0);
  ExpectFree(ReadNodeRecord(bbs.DataDir(), 2));
}

// A TCP connection of the BBS: while the door runs, small writes to the
// caller go out at once; afterwards the socket is as the BBS lent it. The
// test holds the BBS's end too, so it sees the settings the bridge gives it.
TEST(HostingDoor32, ATcpSocketSendsAtOnceWhileLentAndIsHandedBackAsItWas) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE"});
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // Fetches the address actually bound, including the port the system picked, for the connect
  // below.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Plain accept sets no close-on-exec flag, unlike the listener and the caller's socket.
  int lent = accept(listener, nullptr, nullptr);  // inherited by the bridge
  ASSERT_GE(lent, 0);
  close(listener);
  // The option belongs to the socket and not to the descriptor, so the test's own copy shows what
  // the bridge sets on its inherited one.
  auto atOnce = [&] {
    int on = -1;
    socklen_t size = sizeof on;
    getsockopt(lent, IPPROTO_TCP, TCP_NODELAY, &on, &size);
    return on;
  };
  ASSERT_EQ(atOnce(), 0);
  // Status flags such as non-blocking mode are also shared with the bridge's copy, so a change
  // left behind would show here afterwards.
  const int flags = fcntl(lent, F_GETFL);

  DropLines d;
  d.commType = "2";
  d.handle = std::to_string(lent);
  WriteDropFile(bbs.Dir(), "DOOR32.SYS", DropText(d));
  DoorProcess bridge =
      Door32({bbs.Dir() + "/DOOR32.SYS", "--bbs", bbs.Dir(), "--real-name"}, bbs.Dir());
  TelnetClient carol(caller, true);
  ASSERT_TRUE(carol.WaitFor("Nobody is here with you."));
  // Checked after the door's text has arrived, when the bridge has certainly taken over the
  // socket.
  EXPECT_NE(atOnce(), 0);
  carol.Type("/exi\r\n");
  EXPECT_EQ(bridge.WaitExit(), 0);
  EXPECT_EQ(atOnce(), 0);
  EXPECT_EQ(fcntl(lent, F_GETFL), flags);
  close(lent);
}

TEST(HostingDoor32, ADropFileThatCannotBeUsedGetsAClearMessageAndNoDoor) {
  TestBbs bbs({"--nodes", "4", "--user", "2=BOB"});
  DropLines longName;
  // 32 characters, against a limit of 25.
  longName.alias = "Bartholomew Maximilian The Third";
  DropLines outOfRange;
  // One above the 4 nodes this system has; node 0 below tests the other end of the range.
  outOfRange.node = "5";
  DropLines nodeZero;
  nodeZero.node = "0";
  DropLines notANumber;
  notANumber.node = "two";
  DropLines forged;
  // The C++ escape yields a single backslash in the file.
  forged.alias = "X\\crALICE";
  DropLines noSocket;  // a telnet handle the BBS never opened
  noSocket.commType = "2";
  noSocket.handle = "77";
  DropLines fileHandle;  // open, but a file and not the caller's socket
  fileHandle.commType = "2";
  fileHandle.handle = "2";
  std::string missing = DropText(DropLines{});
  missing.resize(missing.find("45\r\n"));  // ends after line 8
  struct Case {
    std::string text, message;
  } cases[] = {
      {missing, "line 9 (minutes left) is missing"},
      {DropText(outOfRange), "node 5 is out of range"},
      {DropText(nodeZero), "node 0 is out of range"},
      {DropText(notANumber), "line 11 (node number) is not a number"},
      {DropText(longName), "is longer than 25 characters"},
      {DropText(forged), "holds a backslash"},
      {DropText(noSocket), "line 2 (comm handle) is 77, which is not an open socket"},
      {DropText(fileHandle), "line 2 (comm handle) is 2, which is not an open socket"},
      {"", "line 1 (comm type) is missing"},
  };
  for (const Case& c : cases) {
    std::string path = WriteDropFile(bbs.Dir(), "DOOR32.SYS", c.text);
    std::string output;
    // Every refusal ends with exit code 3, so the message is what tells the cases apart.
    int rc = TestBbs::Ziqhost({"door32", path, "--bbs", bbs.Dir()}, &output);
    EXPECT_EQ(rc, 3) << c.message;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    // Most of these files name node 2, which is Bob's, so a bridge that wrote the record before
    // checking the whole file would overwrite his name.
    EXPECT_EQ(ReadNodeRecord(bbs.DataDir(), 2).UserName(), "BOB") << c.message;
  }
  std::string output;
  EXPECT_EQ(TestBbs::Ziqhost({"door32", bbs.Dir() + "/nothing.sys", "--bbs", bbs.Dir()}, &output), 3);
  EXPECT_NE(output.find("cannot read the drop file"), std::string::npos) << output;
}

}  // namespace
}  // namespace ziq::test
