// Bad input at the web side of `ziqhost serve --web`: requests for paths
// outside the page, long and slow requests, WebSockets from another site's
// page, and frames the page never sends. Each ends in an HTTP error or a
// closed connection, and the host goes on serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/websocket_frames.h"
#include "tests/support/loopback.h"

namespace ziq::test {
namespace {

std::string Get(const std::string& path, const std::string& extra = "",
                const std::string& host = "127.0.0.1") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

std::string Upgrade(int port, const std::string& origin) {
  return UpgradeRequest("127.0.0.1:" + std::to_string(port), origin);
}

// Opens a WebSocket as the page does; the host's name prompt has arrived.
bool OpenSocket(RawClient& client, int port) {
  client.Send(Upgrade(port, "http://127.0.0.1:" + std::to_string(port)));
  return client.WaitFor("101 Switching Protocols") && client.WaitFor("Your name:");
}

long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(HostingWebInput, RequestsOutsideThePageAreRefusedAndNeverShowAFile) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true);
  ASSERT_NE(host.WebPort(), 0);
  struct Case {
    std::string request;
    std::string status;  // empty: the host closes the connection
  };
  const std::vector<Case> cases = {
      {Get("/"), "200 OK"},
      {Get("/xterm.js"), "200 OK"},
      {Get("/../etc/passwd"), "404"},
      {Get("/%2e%2e/%2e%2e/etc/passwd"), "404"},
      {Get("/page.js/../../../etc/passwd"), "404"},
      {Get("/node_modules/@xterm/xterm/package.json"), "404"},
      {Get("/index.html?x=1"), "404"},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", "405"},
      {Get("/" + std::string(200000, 'a')), ""},
      {Get("/", "X-Long: " + std::string(100000, 'b') + "\r\n"), ""},
      {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + std::string(600, '\0'), ""},
  };
  for (const Case& c : cases) {
    RawClient client(host.WebPort());
    client.Send(c.request);
    if (c.status.empty()) {
      EXPECT_TRUE(client.WaitClosed()) << c.request.substr(0, 60);
      EXPECT_EQ(client.Received().find("200 OK"), std::string::npos) << c.request.substr(0, 60);
    } else {
      EXPECT_TRUE(client.WaitFor("HTTP/1.1 " + c.status)) << c.request.substr(0, 60) << " got "
                                                           << client.Received().substr(0, 200);
    }
    EXPECT_EQ(client.Received().find("root:"), std::string::npos);
  }
  RawClient after(host.WebPort());
  after.Send(Get("/"));
  EXPECT_TRUE(after.WaitFor("<title>Ziqtalk teleconference</title>"));
}

TEST(HostingWebInput, ASlowRequestIsDroppedWhileOthersAreServed) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true);
  RawClient slow(host.WebPort());
  slow.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  RawClient other(host.WebPort());
  other.Send(Get("/"));
  EXPECT_TRUE(other.WaitFor("<title>Ziqtalk teleconference</title>"));
  EXPECT_TRUE(slow.WaitClosed(30000));
  EXPECT_EQ(slow.Received().find("200 OK"), std::string::npos);
}

TEST(HostingWebInput, AWebSocketFromAnotherSitesPageIsRefused) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true);
  int port = host.WebPort();
  for (const std::string& origin :
       {std::string("http://evil.example"), std::string("https://evil.example"),
        "http://127.0.0.1:" + std::to_string(port + 1),
        "https://127.0.0.1:" + std::to_string(port + 1), "ws://127.0.0.1:" + std::to_string(port),
        std::string("null")}) {
    RawClient client(port);
    client.Send(Upgrade(port, origin));
    EXPECT_TRUE(client.WaitClosed()) << origin;
    EXPECT_EQ(client.Received().find("101"), std::string::npos) << origin;
  }
  EXPECT_EQ(host.Log().find("connect web"), std::string::npos) << host.Log();
  RawClient page(port);
  EXPECT_TRUE(OpenSocket(page, port));
  // The page behind a TLS proxy: loaded over https from the Host it asked.
  RawClient proxied(port);
  proxied.Send(Upgrade(port, "https://127.0.0.1:" + std::to_string(port)));
  EXPECT_TRUE(proxied.WaitFor("101 Switching Protocols") && proxied.WaitFor("Your name:"));
}

TEST(HostingWebInput, FragmentedFramesCarryTheNameAndBadFramesCloseTheConnection) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, true);
  int port = host.WebPort();

  RawClient alice(port);
  ASSERT_TRUE(OpenSocket(alice, port));
  alice.Send(Frame(kText, "kal", false) + Frame(kContinuation, "i", false) +
             Frame(kContinuation, "ce\r", true));
  EXPECT_TRUE(alice.WaitFor("You're in the MAIN channel."));
  EXPECT_EQ(ReadNodeRecord(bbs, 1).UserName(), "ALICE");

  struct Case {
    const char* what;
    std::string frames;
  };
  const std::vector<Case> cases = {
      {"binary frame", Frame(kBinary, "kbob\r")},
      {"bad UTF-8", Frame(kText, "kb\xc3\x28o\xff")},
      {"unknown message", Frame(kText, "xbob\r")},
      {"size message too long", Frame(kText, "r" + std::string(40, '9') + ",25")},
      {"size message too long in small pieces", [] {
         std::string frames = Frame(kText, "r", false);
         for (int i = 0; i < 40; ++i) frames += Frame(kContinuation, "9", false);
         return frames + Frame(kContinuation, ",25");
       }()},
  };
  for (const Case& c : cases) {
    RawClient client(port);
    ASSERT_TRUE(OpenSocket(client, port)) << c.what;
    client.Send(c.frames);
    EXPECT_TRUE(client.WaitClosed()) << c.what;
  }
  // Every one of them hung up; their nodes are free again.
  for (int node = 2; node <= 4; ++node) EXPECT_TRUE(WaitNodeFree(bbs, node));
  EXPECT_TRUE(WaitChildCount(host.Pid(), 1));
  alice.Send(Frame(kText, "kstill here\r"));
  RawClient bob(port);
  ASSERT_TRUE(OpenSocket(bob, port));
  EXPECT_TRUE(bob.WaitFor("node 2"));
}

// RFC 6455 has every client frame masked; a frame without one closes the
// socket with 1002 (protocol error) before the host takes anything from it,
// also when it comes along with the handshake or in pieces.
TEST(HostingWebInput, AFrameWithoutAMaskClosesTheSocketAsAProtocolError) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, true);
  int port = host.WebPort();
  const std::string name = UnmaskedFrame(kText, "kbob\r");
  const std::string upgrade = Upgrade(port, "http://127.0.0.1:" + std::to_string(port));
  struct Case {
    const char* what;
    std::vector<std::string> sends;  // after the handshake unless it is in them
  };
  const std::vector<Case> cases = {
      {"alone", {name}},
      {"after masked frames of every length",
       {Frame(kText, "k"), Frame(kText, "k" + std::string(300, '\b')),
        Frame(kText, "k" + std::string(70000, '\b')) + name}},
      {"in two pieces", {name.substr(0, 1), name.substr(1)}},
      {"with the handshake", {upgrade + name}},
  };
  for (const Case& c : cases) {
    RawClient client(port);
    if (c.sends.front().rfind("GET ", 0) != 0) {
      ASSERT_TRUE(OpenSocket(client, port)) << c.what;
    }
    for (const std::string& bytes : c.sends) {
      client.Send(bytes);
      usleep(100000);
    }
    EXPECT_TRUE(client.WaitClosed()) << c.what;
    EXPECT_TRUE(ClosedWith(client.Received(), 1002)) << c.what;
  }
  // None of them got a name in: no door ever started.
  EXPECT_EQ(host.Log().find("BOB"), std::string::npos) << host.Log();
  EXPECT_TRUE(WaitChildCount(host.Pid(), 0));
  RawClient alice(port);
  ASSERT_TRUE(OpenSocket(alice, port));
  alice.Send(Frame(kText, "kalice\r"));
  EXPECT_TRUE(alice.WaitFor("MAIN channel"));
}

// The door's window is never below 80x25 whatever size a client reports,
// and never above what the host allows.
TEST(HostingWebInput, ASizeMessageIsHeldBetween80By25AndTheLargestWindow) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true);
  int port = host.WebPort();
  RawClient client(port);
  ASSERT_TRUE(OpenSocket(client, port));
  client.Send(Frame(kText, "r40,10"));
  client.Send(Frame(kText, "kwin\r"));
  ASSERT_TRUE(client.WaitFor("MAIN channel"));
  struct Case {
    std::string message;
    int columns, rows;  // the door's window after it
  };
  const std::vector<Case> cases = {
      {"", 80, 25},  // the r40,10 before the door started
      {"r100,40", 100, 40},
      {"r5000,3000", 1000, 500},
      {"r40,10", 80, 25},
      {"r120,20", 120, 25},
  };
  for (const Case& c : cases) {
    if (!c.message.empty()) client.Send(Frame(kText, c.message));
    winsize door{};
    for (int i = 0; i < 100; ++i) {
      door = DoorWindow(host.Pid());
      if (door.ws_col == c.columns && door.ws_row == c.rows) break;
      usleep(50000);
    }
    EXPECT_EQ(door.ws_col, c.columns) << c.message;
    EXPECT_EQ(door.ws_row, c.rows) << c.message;
  }
}

// Freed memory that the address sanitizer holds back for a while counts as
// resident, so a sanitized host is allowed more.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kAllowedGrowthKb = 64 * 1024;
#else
constexpr long kAllowedGrowthKb = 16 * 1024;
#endif

// Callers who flood keys and never read what comes back, one at the name
// prompt (every key past the 25th answered with a bell) and one in the door
// (which echoes), hold only a bounded amount of the host's memory, and the
// host serves others meanwhile.
TEST(HostingWebInput, FloodsThatNeverReadKeepTheHostsMemoryBounded) {
  TestBbs bbs({"--nodes", "3"});
  ServeProcess host(bbs, true);
  int port = host.WebPort();
  RawClient atPrompt(port), inDoor(port);
  ASSERT_TRUE(OpenSocket(atPrompt, port));
  ASSERT_TRUE(OpenSocket(inDoor, port));
  inDoor.Send(Frame(kText, "kflood\r"));
  ASSERT_TRUE(inDoor.WaitFor("MAIN channel"));
  long before = ResidentKilobytes(host.Pid());
  // Up to 64 MiB each, until the host takes no more.
  const std::string big = Frame(kText, "k" + std::string(1 << 20, 'x'));
  for (RawClient* flood : {&atPrompt, &inDoor}) {
    for (int i = 0; i < 64 && flood->Send(big); ++i) {
    }
  }
  RawClient other(port);
  other.Send(Get("/"));
  EXPECT_TRUE(other.WaitFor("<title>Ziqtalk teleconference</title>"));
  long after = ResidentKilobytes(host.Pid());
  EXPECT_LT(after - before, kAllowedGrowthKb) << "before " << before << " kB, after " << after << " kB";
}

// At most four connections at once from one address, telnet and web counted
// together; the next is told why and closed, another address is not held to
// the first one's count, and a place comes free when one leaves.
// A web caller who reads nothing while the channel floods: the door's output
// backs up to the door, which stops, and the lines wait in its spool file,
// not in the host. The flood comes as another node's door sends it: lines
// appended to the caller's spool file.
TEST(HostingWebInput, ACallerWhoReadsNothingWhileTheChannelFloodsHoldsLittleOfTheHost) {
  TestBbs bbs({"--nodes", "3"});
  ServeProcess host(bbs, true);
  int port = host.WebPort();
  RawClient alice(port);
  ASSERT_TRUE(OpenSocket(alice, port));
  alice.Send(Frame(kText, "kalice\r"));
  ASSERT_TRUE(alice.WaitFor("MAIN channel"));  // and reads nothing from now on
  long before = ResidentKilobytes(host.Pid());

  std::string lines;
  for (int i = 0; i < 64; ++i) lines += "\\lcCARL\\gy:\\cy " + std::string(200, 'x') + "\\cr\r\n";
  const std::string spool = bbs.SpoolDir() + "node1.tel";
  size_t offered = 0;
  long growth = 0;
  auto deadline = Clock::now() + std::chrono::seconds(8);
  while (Clock::now() < deadline && growth < kAllowedGrowthKb) {
    struct stat unread {};
    if (stat(spool.c_str(), &unread) == 0 && unread.st_size > (4 << 20)) {
      usleep(20000);  // the door takes no more: the lines wait on disk
    } else {
      std::ofstream(spool, std::ios::binary | std::ios::app) << lines;
      offered += lines.size();
    }
    growth = std::max(growth, ResidentKilobytes(host.Pid()) - before);
  }
  EXPECT_LT(growth, kAllowedGrowthKb) << "offered " << offered / 1024 << " kB";
  EXPECT_GT(offered, size_t{4} << 20);
  auto bob = Call(host, "bob\r\n");  // the host serves others meanwhile
  EXPECT_TRUE(bob->WaitFor("ALICE, is here with you."));
}

TEST(HostingWebInput, ConnectionsFromOneAddressAreLimitedAcrossTelnetAndWeb) {
  TestBbs bbs({"--nodes", "8"});
  ServeProcess host(bbs, true);
  int port = host.WebPort();
  std::vector<std::unique_ptr<TelnetClient>> telnet;
  for (int i = 0; i < 2; ++i) {
    telnet.push_back(std::make_unique<TelnetClient>(host.Port()));
    ASSERT_TRUE(telnet.back()->WaitFor("Your name:"));
  }
  auto web = std::make_unique<RawClient>(port);
  ASSERT_TRUE(OpenSocket(*web, port));
  RawClient secondWeb(port);
  ASSERT_TRUE(OpenSocket(secondWeb, port));

  TelnetClient fifth(host.Port());
  EXPECT_TRUE(fifth.WaitFor("already 4 connections from your address"));
  EXPECT_TRUE(fifth.WaitClosed());
  RawClient fifthWeb(port);
  fifthWeb.Send(Upgrade(port, "http://127.0.0.1:" + std::to_string(port)));
  EXPECT_TRUE(fifthWeb.WaitFor("already 4 connections from your address"));
  EXPECT_TRUE(fifthWeb.WaitClosed());
  EXPECT_TRUE(host.WaitLog("refused telnet 127.0.0.1:" + std::to_string(fifth.LocalPort()) +
                           ": 4 connections from 127.0.0.1 already"));
  EXPECT_TRUE(host.WaitLog("refused web 127.0.0.1:"));

  TelnetClient elsewhere(ConnectLoopbackFrom("127.0.0.2", host.Port()), true);
  EXPECT_TRUE(elsewhere.WaitFor("Your name:"));

  web.reset();  // the page is closed
  ASSERT_TRUE(host.WaitLog("disconnect web"));
  TelnetClient again(host.Port());
  EXPECT_TRUE(again.WaitFor("Your name:"));
}

}  // namespace
}  // namespace ziq::test
