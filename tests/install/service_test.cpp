// The systemd service as installed: the unit verifies, its exposure is low,
// the host tells the service manager when it is ready, and the unit's command
// without its BBS folder (or a web root that is not there) ends at once with
// one line that names what is missing.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/install/install_fixture.h"

namespace ziq::test {
namespace {

namespace fs = std::filesystem;

// Installs the build under a temporary prefix before each test, then checks the unit file and the
// host from that tree. A fatal failure in SetUp keeps the test body from running, so the bodies
// can rely on the installed paths. ExecStart turns the unit's command into an argument list, which
// one test compares and another runs with the BBS folder replaced. The last test plays the service
// manager itself: it binds a datagram socket, hands its path to the host through the environment
// and waits for the message.
class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    Ran installed = RunProgram({"cmake", "--install", kBuildDir, "--prefix", t / "usr"});
    ASSERT_EQ(installed.code, 0) << installed.err;
    unit = t / "usr/lib/systemd/system/ziqtalk.service";
  }

  // The unit's ExecStart split at blanks.
  std::vector<std::string> ExecStart() {
    std::vector<std::string> words;
    for (const std::string& line : Lines(ReadWhole(unit))) {
      // The equals sign is part of the match, so a line such as ExecStartPre= is passed over. The
      // prefix is 10 characters long, hence substr(10). Without a matching line the result is
      // empty, which is why callers check the size before indexing.
      if (line.rfind("ExecStart=", 0) != 0) continue;
      std::istringstream in(line.substr(10));
      for (std::string w; in >> w;) words.push_back(w);
    }
    return words;
  }

  ShortTempDir t;
  std::string unit;
};

TEST_F(ServiceTest, TheUnitVerifiesAndItsExposureIsAtMostTwoAndAHalf) {
  // verify also opens the pages the unit's Documentation= names.
  Ran verify = RunProgram({"systemd-analyze", "verify", unit}, "",
                          {"MANPATH=" + t / "usr/share/man", "SYSTEMD_LOG_LEVEL=notice"});
  EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
  // Any warning fails the test, even when verify exits with 0.
  EXPECT_EQ(verify.out + verify.err, "");

  // Offline, the rating is worked out from the given unit file, so the service need not be loaded
  // in a running manager.
  Ran security = RunProgram({"systemd-analyze", "security", "--offline=true", "--no-pager", unit});
  const std::string overall = "Overall exposure level for ziqtalk.service: ";
  size_t at = security.out.find(overall);
  ASSERT_NE(at, std::string::npos) << security.out << security.err;
  // atof stops at the first character that is not part of the number, so the text after the rating
  // does no harm.
  EXPECT_LE(std::atof(security.out.c_str() + at + overall.size()), 2.5) << security.out;

  const std::string text = ReadWhole(unit);
  for (const char* setting :
       {"Type=notify", "User=ziqtalk", "NoNewPrivileges=yes", "ProtectSystem=strict",
        "ProtectHome=yes", "PrivateTmp=yes", "StateDirectory=ziqtalk",
        "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6", "KillMode=mixed"}) {
    // The line breaks on both sides demand a whole line: User=ziqtalk2 would not satisfy
    // User=ziqtalk.
    EXPECT_NE(text.find(std::string("\n") + setting + "\n"), std::string::npos) << setting;
  }
  std::vector<std::string> command = ExecStart();
  ASSERT_GE(command.size(), 3u);
  EXPECT_EQ(command[0], t / "usr/bin/ziqhost");
  EXPECT_EQ(command[1], "serve");
  EXPECT_EQ(command[2], "/var/lib/ziqtalk/bbs");
}

TEST_F(ServiceTest, TheUnitsCommandWithoutItsBbsFolderEndsWithOneLineNamingIt) {
  std::vector<std::string> command = ExecStart();
  ASSERT_GE(command.size(), 3u);
  // Lies under the temporary folder, so a system in the machine's real /var/lib cannot change the
  // outcome. The unit's other arguments stay as installed.
  const std::string missing = t / "var/lib/ziqtalk/bbs";
  command[2] = missing;
  Ran ran = RunProgram(command, "", {}, 30);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "");
  std::vector<std::string> lines = Lines(ran.err);
  ASSERT_EQ(lines.size(), 1u) << ran.err;
  EXPECT_NE(lines[0].find(missing + " holds no Ziqtalk system"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("ziqhost init " + missing), std::string::npos) << lines[0];
  // Checks the topmost missing folder, so not even a parent of the BBS folder may have been
  // created.
  EXPECT_FALSE(fs::exists(t / "var"));
}

TEST_F(ServiceTest, AWebRootThatIsNotThereEndsTheHostWithOneLineNamingIt) {
  // A valid system has to exist first; otherwise serve would have a missing BBS folder to report
  // instead of the web root.
  ASSERT_EQ(RunProgram({t / "usr/bin/ziqhost", "init", t / "bbs", "--nodes", "1"}).code, 0);
  Ran ran = RunProgram({t / "usr/bin/ziqhost", "serve", t / "bbs", "--port", "0", "--web", "0",
                        "--web-root", t / "nowhere"},
                       "", {}, 30);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "");
  std::vector<std::string> lines = Lines(ran.err);
  ASSERT_EQ(lines.size(), 1u) << ran.err;
  EXPECT_NE(lines[0].find("the web page needs " + t.Path() + "/nowhere/index.html"), std::string::npos)
      << lines[0];
  EXPECT_FALSE(fs::exists(t / "nowhere"));
}

// What systemd hears on NOTIFY_SOCKET: READY=1 once the host listens, and
// the doors it starts do not get the socket.
TEST_F(ServiceTest, TheHostSaysItIsReadyOnceItListens) {
  ASSERT_EQ(RunProgram({t / "usr/bin/ziqhost", "init", t / "bbs", "--nodes", "2"}).code, 0);
  // As a datagram socket it delivers one whole message per recv. SOCK_CLOEXEC closes it in the
  // programs this test starts.
  int manager = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(manager, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = t / "notify";
  // The address was zeroed, so copying at most one byte less than the array holds keeps the path
  // terminated.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  // Bound before the host starts, so a notification sent early waits in the socket until it is
  // read.
  ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // Set only while the host is created: it inherits the variable, and programs started later by
  // this test do not.
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  ServeProcess host({t / "usr/bin/ziqhost", "serve", t / "bbs", "--port", "0", "--web", "0"}, true);
  unsetenv("NOTIFY_SOCKET");
  ASSERT_NE(host.WebPort(), 0);
  pollfd p{manager, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "no notification came";
  char message[256] = {};
  ssize_t n = recv(manager, message, sizeof message - 1, 0);
  ASSERT_GT(n, 0);
  // An exact comparison, so a message carrying further assignments beside READY=1 would fail.
  EXPECT_EQ(std::string(message, static_cast<size_t>(n)), "READY=1");
  // Ready means callers get in, both ways.
  auto zoe = Call(host, "zoe\r\n");
  EXPECT_NE(HttpGet(host.WebPort(), "/").find("200 OK"), std::string::npos);
  // A door's environment holds no NOTIFY_SOCKET.
  bool sawDoor = false;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string environment = ReadWhole(entry.path() / "environ");
    if (ReadWhole(entry.path() / "comm") != "qx_ziq\n") continue;
    // An environ that could not be read would pass the NOTIFY_SOCKET check without proving
    // anything; finding a known variable shows there is content to check.
    if (environment.find("ZIQ_CHARSET=") == std::string::npos) continue;
    std::string stat = ReadWhole(entry.path() / "stat");
    int parent = 0;
    char state = 0;
    // The name in stat stands in parentheses and may itself hold blanks or parentheses, so parsing
    // starts after the last one. From "412 (qx_ziq) S 400" this reads state S and parent 400.
    // Doors with another parent than this host are skipped.
    if (stat.rfind(')') == std::string::npos ||
        std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %c %d", &state, &parent) != 2 ||
        parent != host.Pid()) {
      continue;
    }
    sawDoor = true;
    EXPECT_EQ(environment.find("NOTIFY_SOCKET="), std::string::npos);
  }
  // Without this, a scan that matched no door would pass unnoticed.
  EXPECT_TRUE(sawDoor);
  close(manager);
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
}  // namespace ziq::test
