// Callers of the ziqtalk service on the Debian machine that
// tests/service/rig.sh boots, with the package installed and the service
// running: telnet, browser and SSH callers from this side talk through it,
// their calls stand in its journal, and `systemctl stop` hangs up every one.
// Each test prints what it found on the machine.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/hosting_telnet_client.h"
#include "tests/e2e/web_browser.h"
#include "tests/support/child_process.h"
#include "tests/support/door_harness.h"
#include "tests/support/ssh_client.h"

namespace ziq::test {
namespace {

// Everything here runs on an emulated machine at worst: generous bounds.
constexpr int kWait = 30000;

// The rig's ports here: to the machine's own 127.0.0.1:2323 and :8080 (where
// the unit as shipped listens), and to its network address's 2323, 8080 and
// 2222 (where the sysop's drop-in listens).
struct Machine {
  std::string command;  // runs a command line on the machine as root
  int telnet = 0, web = 0;
  int netTelnet = 0, netWeb = 0, netSsh = 0;
};

int Port(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : 0;
}

const Machine& TheMachine() {
  static const Machine m = [] {
    const char* command = std::getenv("ZIQ_SERVICE_VM");
    return Machine{command != nullptr ? command : "",  Port("ZIQ_SERVICE_TELNET"),
                   Port("ZIQ_SERVICE_WEB"),            Port("ZIQ_SERVICE_NET_TELNET"),
                   Port("ZIQ_SERVICE_NET_WEB"),        Port("ZIQ_SERVICE_NET_SSH")};
  }();
  return m;
}

// A command line's output on the machine; rc gets its exit code.
std::string OnMachine(const std::string& commandLine, int* rc = nullptr) {
  std::string output;
  const int code = RunProgram({TheMachine().command, commandLine}, &output, 120000);
  if (rc != nullptr) *rc = code;
  return output;
}

std::string Property(const std::string& name) {
  std::string value = OnMachine("systemctl show ziqtalk.service -p " + name + " --value");
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// The lines of the text that hold every one of the texts given.
std::vector<std::string> LinesWith(const std::string& text, const std::vector<std::string>& texts) {
  std::istringstream all(text);
  std::vector<std::string> found;
  for (std::string line; std::getline(all, line);) {
    bool holds = true;
    for (const std::string& t : texts) holds = holds && line.find(t) != std::string::npos;
    if (holds) found.push_back(line);
  }
  return found;
}

// The journal of one run of the service, without the journal's own stamps.
std::string JournalOf(const std::string& invocation) {
  return OnMachine("journalctl -o cat --no-pager _SYSTEMD_INVOCATION_ID=" + invocation);
}

std::vector<std::string> Journal(const std::vector<std::string>& texts) {
  return LinesWith(JournalOf(Property("InvocationID")), texts);
}

// Waits until the journal holds such a line and prints it.
bool InJournal(const std::vector<std::string>& texts) {
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
       std::chrono::steady_clock::now() < deadline; usleep(500000)) {
    std::vector<std::string> lines = Journal(texts);
    if (!lines.empty()) {
      std::cout << "journal: " << lines.front() << "\n";
      return true;
    }
  }
  std::string wanted;
  for (const std::string& text : texts) wanted += " [" + text + "]";
  ADD_FAILURE() << "no journal line with" << wanted << "; the journal holds:\n"
                << OnMachine("journalctl -u ziqtalk.service -o cat --no-pager | tail -30");
  return false;
}

bool Named(TelnetClient& caller, const std::string& name) {
  if (!caller.WaitFor("Your name:", kWait)) return false;
  caller.Type(name + "\r\n");
  return true;
}

// The SSH host key as the service made it, for the client to trust.
class HostKey {
 public:
  HostKey() {
    char dir[] = "/tmp/ziq-hostkeyXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    int rc = -1;
    std::string key = OnMachine("cat /var/lib/ziqtalk/bbs/ziqhost.ssh_host_ed25519_key", &rc);
    if (rc != 0) return;
    std::ofstream(Path()) << key;
    chmod(Path().c_str(), 0600);
  }
  ~HostKey() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string Path() const { return dir_ + "/key"; }

 private:
  std::string dir_;
};

// Debian's OpenSSH client on a pseudo-terminal, the service's key trusted.
class SshCaller {
 public:
  SshCaller(const HostKey& key, const std::string& user)
      : home_(key.Path(), TheMachine().netSsh),
        client_(home_.Command(user), "/", home_.Environment()) {
    EXPECT_TRUE(home_.Ready());
  }
  DoorProcess* operator->() { return &client_; }
  DoorProcess& Client() { return client_; }
  // Waits for the n-th password prompt and gives the password.
  bool Password(const std::string& password, int prompt = 1) {
    if (!client_.WaitForCount("password:", prompt, kWait)) return false;
    client_.Type(password + "\r");
    return true;
  }

 private:
  SshHome home_;
  DoorProcess client_;
};

// A new name at the terminal: the password chosen, twice.
template <typename Caller>
bool ChoosesPassword(Caller& caller, const std::string& name, const std::string& password,
                     const std::string& enter) {
  if (!caller.WaitFor(name + " is a new name here.", kWait)) return false;
  caller.Type(password + enter);
  if (!caller.WaitFor("Once more, to be sure:", kWait)) return false;
  caller.Type(password + enter);
  return caller.WaitFor("You're in the MAIN channel.", kWait);
}

// The unit as the package ships it listens on the machine's 127.0.0.1; the
// rig carries those ports here.
TEST(ShippedUnit, ATelnetCallerAndABrowserTalkThroughIt) {
  TelnetClient alice(TheMachine().telnet);
  ASSERT_TRUE(Named(alice, "alice"));
  ASSERT_TRUE(alice.WaitFor("You're in the MAIN channel.", kWait));

  Browser page;
  ASSERT_TRUE(page.Ready());
  page.Open("http://127.0.0.1:" + std::to_string(TheMachine().web) + "/");
  ASSERT_TRUE(page.WaitFor("Your name:", kWait));
  page.Type("Bob" + kKeyEnter);
  ASSERT_TRUE(page.WaitFor("ALICE, is here with you.", kWait));
  EXPECT_TRUE(alice.WaitFor("BOB just joined this channel!", kWait));
  alice.Type("Hello from telnet\r\n");
  EXPECT_TRUE(page.WaitFor("ALICE: Hello from telnet", kWait));
  page.Type("Hello from the browser" + kKeyEnter);
  EXPECT_TRUE(alice.WaitFor("BOB: Hello from the browser", kWait));

  EXPECT_TRUE(InJournal({"seated telnet 127.0.0.1:", "on node 1 \"ALICE\""}));
  EXPECT_TRUE(InJournal({"seated web 127.0.0.1:", "on node 2 \"BOB\""}));
  page.Open("about:blank");
  EXPECT_TRUE(alice.WaitFor("BOB just left teleconference!", kWait));
  alice.Type("/exi\r\n");
  EXPECT_TRUE(alice.WaitClosed(kWait));
  EXPECT_TRUE(InJournal({"door ended telnet", "\"ALICE\": exit code 0"}));
  EXPECT_TRUE(InJournal({"door ended web", "\"BOB\": exit code 0"}));
}

// The drop-in listens on the machine's network address, with SSH and owned
// names: the passwords are hashed and checked inside the unit's sandbox.
TEST(SysopDropIn, SshAndTelnetCallersOwnTheirNamesAndTalk) {
  HostKey key;
  {
    SshCaller carol(key, "Carol");
    ASSERT_TRUE(carol.Password("not checked yet"));
    ASSERT_TRUE(ChoosesPassword(carol.Client(), "CAROL", "carol's secret", "\r"));

    TelnetClient dave(TheMachine().netTelnet);
    ASSERT_TRUE(Named(dave, "dave"));
    ASSERT_TRUE(ChoosesPassword(dave, "DAVE", "dave's secret", "\r\n"));
    EXPECT_TRUE(dave.WaitFor("CAROL, is here with you.", kWait));
    carol->Type("Hello over SSH\r");
    EXPECT_TRUE(dave.WaitFor("CAROL: Hello over SSH", kWait));
    dave.Type("Hello over telnet\r\n");
    EXPECT_TRUE(carol->WaitFor("DAVE: Hello over telnet", kWait));
    carol->Type("/exi\r");
    EXPECT_EQ(carol->WaitExit(kWait), 0);
    EXPECT_TRUE(dave.WaitFor("CAROL just left teleconference!", kWait));
  }
  EXPECT_TRUE(InJournal({"login ssh 10.0.2.2:", "\"CAROL\": password set"}));
  EXPECT_TRUE(InJournal({"login telnet 10.0.2.2:", "\"DAVE\": password set"}));
  EXPECT_TRUE(InJournal({"seated ssh 10.0.2.2:", "\"CAROL\""}));

  SshCaller again(key, "carol");
  ASSERT_TRUE(again.Password("not carol's secret"));
  ASSERT_TRUE(again.Password("carol's secret", 2));
  EXPECT_TRUE(again->WaitFor("You're in the MAIN channel.", kWait));
  EXPECT_TRUE(InJournal({"login ssh 10.0.2.2:", "\"CAROL\": wrong password (1 of 3)"}));
  again->Type("/exi\r");
  EXPECT_EQ(again->WaitExit(kWait), 0);
}

// Stopping the service with a telnet, an SSH and a web caller seated: each is
// told and hung up, every door ends by itself, nothing of the service is
// left running and systemd counts the stop a success.
TEST(SysopDropIn, SystemctlStopHangsUpEveryCaller) {
  HostKey key;
  TelnetClient dave(TheMachine().netTelnet);
  ASSERT_TRUE(Named(dave, "dave"));
  ASSERT_TRUE(dave.WaitFor("Password:", kWait));
  dave.Type("dave's secret\r\n");
  ASSERT_TRUE(dave.WaitFor("You're in the MAIN channel.", kWait));
  SshCaller carol(key, "carol");
  ASSERT_TRUE(carol.Password("carol's secret"));
  ASSERT_TRUE(carol->WaitFor("DAVE, is here with you.", kWait));
  Browser page({.loopbackNames = {"ziqvm"}});
  ASSERT_TRUE(page.Ready());
  page.Open("http://ziqvm:" + std::to_string(TheMachine().netWeb) + "/");
  ASSERT_TRUE(page.WaitFor("Your name:", kWait));
  page.Type("Erin" + kKeyEnter);
  ASSERT_TRUE(ChoosesPassword(page, "ERIN", "erin's secret", kKeyEnter));
  EXPECT_TRUE(InJournal({"seated web 10.0.2.2:", "\"ERIN\""}));

  const std::string run = Property("InvocationID");
  auto started = std::chrono::steady_clock::now();
  int rc = -1;
  std::string said = OnMachine("systemctl stop ziqtalk.service", &rc);
  EXPECT_EQ(rc, 0) << said;
  std::cout << "systemctl stop took "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
            << " s\n";
  EXPECT_TRUE(dave.WaitFor("The teleconference host is shutting down. Goodbye.", kWait));
  EXPECT_TRUE(dave.WaitClosed(kWait));
  EXPECT_TRUE(carol->WaitFor("The teleconference host is shutting down. Goodbye.", kWait));
  EXPECT_NE(carol->WaitExit(kWait), -1);
  EXPECT_TRUE(page.WaitFor("The teleconference host is shutting down. Goodbye.", kWait));
  EXPECT_TRUE(page.WaitStatus("The connection was lost.", kWait));

  const std::string result = Property("Result") + " " + Property("ActiveState");
  std::cout << "after the stop: " << result << "\n";
  EXPECT_EQ(result, "success inactive");
  std::string left = OnMachine("pgrep -u ziqtalk -a", &rc);
  EXPECT_EQ(rc, 1) << "still running as ziqtalk:\n" << left;
  const std::string lines = JournalOf(run);
  const size_t stop = lines.find("stopping:");
  std::cout << "journal from the stop on:\n" << lines.substr(stop == std::string::npos ? 0 : stop);
  EXPECT_NE(lines.find("stopping: hanging up 3 connection(s)"), std::string::npos);
  for (const char* name : {"\"DAVE\": ", "\"CAROL\": ", "\"ERIN\": "}) {
    EXPECT_FALSE(LinesWith(lines, {"door ended", name}).empty()) << name;
  }
  EXPECT_EQ(lines.find("killed by signal 9"), std::string::npos);
  EXPECT_NE(lines.find("\nstopped\n"), std::string::npos);
}

}  // namespace
}  // namespace ziq::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (ziq::test::TheMachine().command.empty()) {
    std::fprintf(stderr, "service_tests: run by tests/service/rig.sh\n");
    return 77;
  }
  return RUN_ALL_TESTS();
}
