// SSH callers and owned names in `ziqhost serve`: Debian's OpenSSH client on
// a pseudo-terminal talks with telnet callers through the doors, each
// screen read through a terminal emulator.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/e2e/web_browser.h"
#include "tests/support/door_harness.h"
#include "tests/support/occurrences.h"
#include "tests/support/ssh_client.h"

namespace ziq::test {
namespace {

std::string KeyFile(const TestBbs& bbs) { return bbs.Dir() + "/ziqhost.ssh_host_ed25519_key"; }
std::string AccountsFile(const TestBbs& bbs) { return bbs.Dir() + "/ziqhost.accounts"; }

// The SSH port the host names in its log.
int SshPort(ServeProcess& host) {
  if (!host.WaitLog("ssh on 127.0.0.1:")) return 0;
  return std::atoi(host.Log().c_str() + host.Log().find("ssh on 127.0.0.1:") + 17);
}

// The window of the door that runs for the node.
winsize DoorWindow(pid_t host, int node) {
  winsize size{};
  const std::string nodeArg = "/node" + std::to_string(node) + "/";
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string text;
    int parent = 0;
    char state = 0;
    if (!std::getline(stat, text) || text.rfind(')') == std::string::npos ||
        std::sscanf(text.c_str() + text.rfind(')') + 1, " %c %d", &state, &parent) != 2 ||
        parent != host) {
      continue;
    }
    std::ifstream cmdline(e.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    if (args.find(nodeArg) == std::string::npos) continue;
    int fd = open((e.path() / "fd/0").c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      ioctl(fd, TIOCGWINSZ, &size);
      close(fd);
    }
  }
  return size;
}

bool WaitDoorWindow(pid_t host, int node, int columns, int rows) {
  for (int i = 0; i < 150; ++i) {
    winsize size = DoorWindow(host, node);
    if (size.ws_col == columns && size.ws_row == rows) return true;
    usleep(100000);
  }
  winsize size = DoorWindow(host, node);
  ADD_FAILURE() << "node " << node << "'s door has a window of " << size.ws_col << "x"
                << size.ws_row << ", not " << columns << "x" << rows;
  return false;
}

// Reads until the text stands on the caller's screen count times.
bool WaitCount(TelnetClient& caller, const std::string& text, size_t count, int timeoutMillis) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (Occurrences(caller.Screen().Text(), text) < count) {
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "\"" << text << "\" never stood " << count << " times on:\n"
                    << caller.Screen().Dump();
      return false;
    }
    caller.Pump(50);
  }
  return true;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// An SSH caller: the OpenSSH client with the host's key trusted.
class SshCaller {
 public:
  SshCaller(const TestBbs& bbs, int port, const std::string& user, WindowSize size = {},
            const std::vector<std::string>& extra = {})
      : home_(KeyFile(bbs), port),
        client_(home_.Command(user, extra), "/", home_.Environment(), size) {
    EXPECT_TRUE(home_.Ready());
  }
  DoorProcess& operator*() { return client_; }
  DoorProcess* operator->() { return &client_; }
  // Waits for the n-th password prompt (typing before it is dropped) and
  // gives the password.
  bool Password(const std::string& password, int prompt = 1) {
    if (!client_.WaitForCount("password:", prompt)) return false;
    client_.Type(password + "\r");
    return true;
  }

 private:
  SshHome home_;
  DoorProcess client_;
};

TEST(HostingSsh, AnSshCallerTalksWithATelnetCallerIsResizedAndHangsUp) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, false, "utf8", {"--ssh", "0"});
  const int port = SshPort(host);
  ASSERT_NE(port, 0);
  struct stat key {};
  ASSERT_EQ(stat(KeyFile(bbs).c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 07777, 0600u);

  // A guest: any user name and password, then the name prompt.
  SshCaller alice(bbs, port, "whoever", {100, 30});
  ASSERT_TRUE(alice.Password("anything at all"));
  ASSERT_TRUE(alice->WaitFor("Your name:"));
  EXPECT_TRUE(alice->WaitFor("node 1"));
  alice->Type("alice\r");
  ASSERT_TRUE(alice->WaitFor("You're in the MAIN channel."));
  EXPECT_TRUE(host.WaitLog("seated ssh 127.0.0.1:"));
  EXPECT_TRUE(WaitDoorWindow(host.Pid(), 1, 100, 30));

  auto bob = Call(host, "bob\r\n");
  EXPECT_TRUE(bob->WaitFor("ALICE, is here with you."));
  EXPECT_TRUE(alice->WaitFor("BOB just joined this channel!"));
  alice->Type("Hello Bob \xc3\xa9\r");
  EXPECT_TRUE(bob->WaitFor("ALICE: Hello Bob \xc3\xa9"));
  bob->Type("Hi Alice\r\n");
  EXPECT_TRUE(alice->WaitFor("BOB: Hi Alice"));

  alice->Resize({120, 40});
  EXPECT_TRUE(WaitDoorWindow(host.Pid(), 1, 120, 40));
  bob->Type("still there?\r\n");
  EXPECT_TRUE(alice->WaitFor("BOB: still there?"));

  alice->HangUp();
  EXPECT_TRUE(bob->WaitFor("ALICE just left teleconference!"));
  EXPECT_TRUE(WaitNodeFree(bbs, 1));
  EXPECT_TRUE(host.WaitLog("disconnect ssh 127.0.0.1:"));
  EXPECT_TRUE(WaitChildCount(host.Pid(), 1));  // Bob's door only
  EXPECT_EQ(host.Log().find("anything at all"), std::string::npos);

  // The key is kept: a second host on the same folder shows the same one,
  // which the client's known_hosts still accepts.
  bob->HangUp();
  ASSERT_EQ(host.Stop(), 0);
  ServeProcess again(bbs, false, "utf8", {"--ssh", "0"});
  SshCaller carol(bbs, SshPort(again), "carol");
  ASSERT_TRUE(carol.Password("x"));
  EXPECT_TRUE(carol->WaitFor("Your name:"));
}

TEST(HostingSsh, AnOwnedNameIsChosenOnceOverSshAndHoldsAgainstAWrongPassword) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, false, "utf8", {"--ssh", "0", "--accounts"});
  const int port = SshPort(host);
  ASSERT_NE(port, 0);
  {
    // A new name: let in, then it chooses its password at the terminal.
    SshCaller first(bbs, port, "J\xc3\xb6rg");
    ASSERT_TRUE(first.Password("not checked yet"));
    ASSERT_TRUE(first->WaitFor("J\xc3\xb6RG is a new name here."));
    first->Type("short\r");
    EXPECT_TRUE(first->WaitFor("That password is shorter than 8 characters."));
    first->Type("hunter22 is mine\r");
    EXPECT_TRUE(first->WaitFor("Once more, to be sure:"));
    first->Type("hunter22 is mine\r");
    EXPECT_TRUE(first->WaitFor("Your password is set."));
    ASSERT_TRUE(first->WaitFor("You're in the MAIN channel."));
    EXPECT_EQ(first->Screen().Text().find("hunter22"), std::string::npos);  // never echoed
    EXPECT_EQ(ReadNodeRecord(bbs, 1).UserName(), "J\x94RG");
    first->HangUp();
    EXPECT_TRUE(WaitNodeFree(bbs, 1));
  }
  struct stat accounts {};
  ASSERT_EQ(stat(AccountsFile(bbs).c_str(), &accounts), 0);
  EXPECT_EQ(accounts.st_mode & 07777, 0600u);
  EXPECT_EQ(FileText(AccountsFile(bbs)).rfind("J\x94RG\t$argon2id$", 0), 0u);
  {
    // Three wrong passwords: the client is told each time, then dropped.
    SshCaller thief(bbs, port, "j\xc3\xb6rg");
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(thief.Password("guess number " + std::to_string(i), i));
    EXPECT_EQ(thief->WaitExit(20000), 255);
    EXPECT_TRUE(host.WaitLog("wrong password (3 of 3)"));
    EXPECT_EQ(ReadNodeRecord(bbs, 1).UserName(), "");
  }
  {
    // The owner, with the name in the other case: straight into the door.
    SshCaller owner(bbs, port, "J\xc3\x96RG");
    ASSERT_TRUE(owner.Password("hunter22 is mine"));
    ASSERT_TRUE(owner->WaitFor("You're in the MAIN channel."));
    EXPECT_FALSE(owner->Screen().Contains("Your name:"));
    EXPECT_EQ(ReadNodeRecord(bbs, 1).UserName(), "J\x99RG");  // as given this time
    // Nobody else comes in under the name while the owner is here.
    auto telnet = std::make_unique<TelnetClient>(host.Port());
    ASSERT_TRUE(telnet->WaitFor("Your name:"));
    telnet->Type("j\xc3\xb6rg\r\n");
    EXPECT_TRUE(telnet->WaitFor("J\xc3\xb6RG is already here."));
  }
  host.ReadLog();
  for (const char* secret : {"hunter22", "guess number", "$argon2id$", "not checked"}) {
    EXPECT_EQ(host.Log().find(secret), std::string::npos) << secret;
    EXPECT_EQ(host.Errors().find(secret), std::string::npos) << secret;
  }
}

// A telnet caller gives name, then at the password prompt types keys (a
// password, or a new one twice); a success once the door's channel summary
// shows. The caller hangs up then.
::testing::AssertionResult LogsInByTelnet(const ServeProcess& host, const std::string& name,
                                          const std::string& keys) {
  TelnetClient caller(host.Port());
  if (!caller.WaitFor("Your name:")) return ::testing::AssertionFailure() << "no name prompt";
  caller.Type(name + "\r\n");
  if (!caller.WaitFor("Password:")) {
    return ::testing::AssertionFailure() << "no password prompt for " << name;
  }
  caller.Type(keys);
  if (!caller.WaitFor("You're in the MAIN channel.")) {
    return ::testing::AssertionFailure() << name << " is not let in";
  }
  return ::testing::AssertionSuccess();
}

TEST(HostingSsh, OwnedNamesAtTheTelnetPromptAndTheSysopsReset) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, false, "cp437", {"--accounts"});
  {
    TelnetClient carol(host.Port());
    ASSERT_TRUE(carol.WaitFor("Your name:"));
    carol.Type("Carol\r\n");
    ASSERT_TRUE(carol.WaitFor("CAROL is a new name here."));
    carol.Type("caf\x82 au lait\r\n");  // a CP437 terminal's é
    ASSERT_TRUE(carol.WaitFor("Once more, to be sure:"));
    carol.Type("caf\x82 au lait\r\n");
    ASSERT_TRUE(carol.WaitFor("You're in the MAIN channel."));
  }
  ASSERT_TRUE(WaitNodeFree(bbs, 1));
  {
    TelnetClient thief(host.Port());
    ASSERT_TRUE(thief.WaitFor("Your name:"));
    thief.Type("CAROL\r\n");
    ASSERT_TRUE(thief.WaitFor("Password:"));
    for (size_t i = 1; i <= 3; ++i) {
      thief.Type("wrong " + std::to_string(i) + "\r\n");
      thief.Type("typed during the pause\r\n");  // dropped, never a try
      if (i < 3) {
        ASSERT_TRUE(WaitCount(thief, "Password:", i + 1, 15000));
      }
    }
    EXPECT_TRUE(thief.WaitFor("Wrong password. Goodbye.", 15000));
    EXPECT_TRUE(thief.WaitClosed());
    EXPECT_TRUE(host.WaitLog("refused: 3 wrong passwords"));
    EXPECT_EQ(host.Log().find("wrong password (4 of 3)"), std::string::npos);
  }
  {
    // The same password from a UTF-8 terminal: an SSH-less call still gets in.
    ASSERT_TRUE(LogsInByTelnet(host, "carol", "caf\x82 au lait\r\n"));
  }
  ASSERT_TRUE(WaitNodeFree(bbs, 1));

  std::string output;
  EXPECT_EQ(TestBbs::Ziqhost({"account", bbs.Dir(), "carol", "--reset"}, &output), 0) << output;
  EXPECT_NE(output.find("the password of carol is cleared"), std::string::npos) << output;
  EXPECT_EQ(TestBbs::Ziqhost({"account", bbs.Dir(), "carol", "--reset"}, &output), 1);
  EXPECT_NE(output.find("carol has no password"), std::string::npos) << output;
  TelnetClient next(host.Port());
  ASSERT_TRUE(next.WaitFor("Your name:"));
  next.Type("carol\r\n");
  EXPECT_TRUE(next.WaitFor("CAROL is a new name here."));
}

// A browser's caller gives the name at the page's prompt and chooses its
// password there, unseen; the same password lets the name in from a telnet
// terminal later.
TEST(HostingSsh, AWebCallerOwnsANameLikeAnyOther) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true, "utf8", {"--accounts"});
  ASSERT_NE(host.WebPort(), 0);
  {
    Browser page;
    ASSERT_TRUE(page.Ready());
    page.Open("http://127.0.0.1:" + std::to_string(host.WebPort()) + "/");
    ASSERT_TRUE(page.WaitFor("Your name:"));
    page.Type("Erin" + kKeyEnter);
    ASSERT_TRUE(page.WaitFor("ERIN is a new name here."));
    page.Type("erin's pass" + kKeyEnter);
    ASSERT_TRUE(page.WaitFor("Once more, to be sure:"));
    page.Type("erin's pass" + kKeyEnter);
    ASSERT_TRUE(page.WaitFor("You're in the MAIN channel."));
    EXPECT_EQ(page.Screen().find("erin's"), std::string::npos);
    page.Open("about:blank");
  }
  ASSERT_TRUE(WaitNodeFree(bbs, 1));
  EXPECT_TRUE(LogsInByTelnet(host, "erin", "erin's pass\r\n"));
}

// With the same password from an SSH client (UTF-8) as from a CP437
// terminal: one password, whatever terminal the owner calls from.
TEST(HostingSsh, APasswordChosenOnACp437TerminalWorksOverSsh) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, false, "cp437", {"--ssh", "0", "--accounts"});
  const int port = SshPort(host);
  {
    const std::string password = "\x84rger \x94" "ften\r\n";  // ärger öften
    ASSERT_TRUE(LogsInByTelnet(host, "dave", password + password));
  }
  ASSERT_TRUE(WaitNodeFree(bbs, 1));
  SshCaller ssh(bbs, port, "dave");
  ASSERT_TRUE(ssh.Password("\xc3\xa4rger \xc3\xb6" "ften"));
  EXPECT_TRUE(ssh->WaitFor("You're in the MAIN channel."));
}

// The limit per address counts SSH callers with the others: one telnet
// caller from 127.0.0.1 leaves no room for an SSH caller from there.
TEST(HostingSsh, TheLimitPerAddressCountsSshCallers) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, false, "utf8", {"--ssh", "0", "--max-per-address", "1"});
  const int port = SshPort(host);
  auto alice = Call(host, "alice\r\n");
  SshCaller second(bbs, port, "bob");
  EXPECT_EQ(second->WaitExit(), 255);
  EXPECT_TRUE(host.WaitLog("refused ssh 127.0.0.1:"));
  EXPECT_TRUE(host.WaitLog("1 connections from 127.0.0.1 already"));
  alice->HangUp();
  ASSERT_TRUE(WaitNodeFree(bbs, 1));
  SshCaller third(bbs, port, "carol");
  ASSERT_TRUE(third.Password("anything"));
  EXPECT_TRUE(third->WaitFor("Your name:"));
}

TEST(HostingSsh, AnUnfitAccountsOrKeyFileStopsTheHostWithOneLine) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    void (*make)(const std::string& dir);
    std::string error;  // after "ziqhost serve: " + dir + "/"
  } cases[] = {
      {"accounts as a link", {"--accounts"},
       [](const std::string& d) { symlink("/etc/passwd", (d + "/ziqhost.accounts").c_str()); },
       "ziqhost.accounts is a symbolic link, not a plain file"},
      {"accounts as a FIFO", {"--accounts"},
       [](const std::string& d) { mkfifo((d + "/ziqhost.accounts").c_str(), 0600); },
       "ziqhost.accounts is a FIFO, not a plain file"},
      {"accounts of garbage", {"--accounts"},
       [](const std::string& d) {
         std::ofstream(d + "/ziqhost.accounts") << "root:x:0:0:root:/root:/bin/bash\n";
         chmod((d + "/ziqhost.accounts").c_str(), 0600);
       },
       "ziqhost.accounts line 1 is not a name, a tab and an Argon2id password hash"},
      {"accounts of another user", {"--accounts"},
       [](const std::string& d) {
         std::ofstream(d + "/ziqhost.accounts") << "";
         chmod((d + "/ziqhost.accounts").c_str(), 0600);
         if (chown((d + "/ziqhost.accounts").c_str(), 65534, 65534) != 0) {
           std::fprintf(stderr, "(not root: the file stays this user's)\n");
         }
       },
       "ziqhost.accounts belongs to user 65534, not to the host's user 0"},
      {"a key open to others", {"--ssh", "0"},
       [](const std::string& d) {
         std::ofstream(d + "/ziqhost.ssh_host_ed25519_key") << "";
         chmod((d + "/ziqhost.ssh_host_ed25519_key").c_str(), 0644);
       },
       "ziqhost.ssh_host_ed25519_key is open to other users (mode 0644); it must be mode 0600"},
      {"a key that is a link", {"--ssh", "0"},
       [](const std::string& d) {
         symlink("/etc/ssh/ssh_host_ed25519_key", (d + "/ziqhost.ssh_host_ed25519_key").c_str());
       },
       "ziqhost.ssh_host_ed25519_key is a symbolic link, not a plain file"},
  };
  for (const Case& c : cases) {
    TestBbs bbs({"--nodes", "2"});
    c.make(bbs.Dir());
    if (std::string(c.what) == "accounts of another user" && geteuid() != 0) continue;
    std::vector<std::string> args = {"serve", bbs.Dir(), "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string output;
    EXPECT_EQ(TestBbs::Ziqhost(args, &output), 1) << c.what;
    EXPECT_EQ(output, "ziqhost serve: " + bbs.Dir() + "/" + c.error + "\n") << c.what;
  }
}

}  // namespace
}  // namespace ziq::test
