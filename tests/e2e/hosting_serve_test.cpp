// The telnet host: real callers over loopback telnet connections to
// `ziqhost serve`, each caller's screen read through a terminal emulator.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

HostConfig NodeConfig(const TestBbs& bbs, int node) {
  std::ifstream in(bbs.NodeDir(node) + "CONFIG.SL2", std::ios::binary);
  HostConfig config;
  in.read(reinterpret_cast<char*>(config.bytes.data()), static_cast<std::streamsize>(config.bytes.size()));
  return config;
}

TEST(HostingServe, TwoCallersTalkAndTheNodeIsFreedWhenOneHangsUp) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs);
  ASSERT_NE(host.Port(), 0);

  auto alice = Call(host, std::string("alice\r\0", 7));
  auto bob = Call(host, "Bob\r\n");
  EXPECT_TRUE(bob->WaitFor("ALICE, is here with you."));
  EXPECT_TRUE(alice->WaitFor("BOB just joined this channel!"));
  EXPECT_TRUE(host.WaitLog("on node 2"));

  NodeRecord first = ReadNodeRecord(bbs, 1);
  EXPECT_EQ(first.UserName(), "ALICE");
  EXPECT_EQ(first.Status(), 2);
  EXPECT_EQ(first.Channel(), "MAIN");
  EXPECT_EQ(ReadNodeRecord(bbs, 2).UserName(), "BOB");

  alice->Type("Hello Bob\r\n");
  EXPECT_TRUE(bob->WaitFor("ALICE: Hello Bob"));
  bob->Type("Hi Alice\r\0");
  EXPECT_TRUE(alice->WaitFor("BOB: Hi Alice"));

  alice->HangUp();
  EXPECT_TRUE(bob->WaitFor("ALICE just left teleconference!"));
  EXPECT_TRUE(WaitNodeFree(bbs, 1));
  EXPECT_TRUE(host.WaitLog("disconnect"));
  EXPECT_TRUE(WaitChildCount(host.Pid(), 1));  // Bob's door only

  // The lowest free node goes to the next caller.
  TelnetClient carol(host.Port());
  EXPECT_TRUE(carol.WaitFor("node 1"));
}

// Seating a caller fills in time and logon but leaves the node's own RIP and
// unlimited-time settings as the system was made.
TEST(HostingServe, ANodeKeepsItsRipAndUnlimitedSettings) {
  TestBbs bbs({"--nodes", "2", "--rip", "1", "--unlimited", "1"});
  ServeProcess host(bbs);
  auto alice = Call(host, "alice\r\n");
  HostConfig config = NodeConfig(bbs, 1);
  EXPECT_TRUE(config.Rip());
  EXPECT_TRUE(config.Unlimited());
  EXPECT_EQ(config.MinutesLeft(), 60);
}

// --minutes gives every call its time, 0 none, whatever the node was made
// with; hosts one after the other on the same system each give their own.
TEST(HostingServe, MinutesGiveEachCallItsTimeAndZeroGivesUnlimitedTime) {
  TestBbs bbs({"--nodes", "2", "--unlimited", "1"});
  struct Case {
    std::vector<std::string> options;
    int minutes;
    bool unlimited;
    std::string timeLeft;  // what /TIM shows, when it cannot change while the test runs
  };
  const std::vector<Case> cases = {
      {{"--minutes", "0"}, 0, true, "Time Left    : Unlimited minutes"},
      {{"--minutes", "45"}, 45, false, ""},
      {{"--minutes", "0"}, 0, true, "Time Left    : Unlimited minutes"},
      {{"--minutes", "32767"}, 32767, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    ServeProcess host(bbs, false, "utf8", c.options);
    auto zoe = Call(host, "zoe\r\n");
    HostConfig config = NodeConfig(bbs, 1);
    EXPECT_EQ(config.MinutesLeft(), c.minutes);
    EXPECT_EQ(config.Unlimited(), c.unlimited);
    zoe->Type("/tim\r\n");
    EXPECT_TRUE(zoe->WaitFor(c.timeLeft.empty() ? "Time Left" : c.timeLeft));
    EXPECT_EQ(host.Stop(), 0);
  }
}

// A system as the versions before this one made it: no QX_ZIQ.DOC in the
// door folder and the sample game named by its absolute path. This version
// serves it as it is, and its init adds the manual without touching the rest.
TEST(HostingServe, ASystemAnOlderVersionMadeIsServedAndInitOnlyAddsTheManual) {
  TestBbs bbs({"--nodes", "2"});
  std::filesystem::remove(bbs.DoorDir() + "/QX_ZIQ.DOC");
  const std::string oldGames =
      "Dice Roll\r\n" + bbs.DoorDir() + "/games/dice.sh\r\nINTERNAL\r\n";
  { std::ofstream(bbs.DoorDir() + "/telegame.cfg", std::ios::trunc) << oldGames; }
  {
    ServeProcess host(bbs);
    auto zoe = Call(host, "zoe\r\n");
    auto bob = Call(host, "bob\r\n");
    zoe->Type("hello\r\n");
    EXPECT_TRUE(bob->WaitFor("ZOE: hello"));
    bob->Type("/gam dice roll\r\n");
    EXPECT_TRUE(bob->WaitFor("Press Enter to go back"));
    EXPECT_EQ(host.Stop(), 0);
  }
  std::string output;
  ASSERT_EQ(TestBbs::Ziqhost({"init", bbs.Dir()}, &output), 0) << output;
  std::ifstream manual(bbs.DoorDir() + "/QX_ZIQ.DOC", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(manual)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("QX_ZIQ.DOC"), std::string::npos);
  std::ifstream games(bbs.DoorDir() + "/telegame.cfg", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(games)), std::istreambuf_iterator<char>()),
            oldGames);
}

TEST(HostingServe, TheFifthCallerOfFourNodesIsRefused) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, false, "utf8", kEveryAddress);
  std::vector<std::unique_ptr<TelnetClient>> callers;
  for (int n = 1; n <= 4; ++n) {
    callers.push_back(std::make_unique<TelnetClient>(host.Port()));
    EXPECT_TRUE(callers.back()->WaitFor("node " + std::to_string(n)));
  }
  TelnetClient fifth(host.Port());
  EXPECT_TRUE(fifth.WaitFor("all 4 lines are busy"));
  EXPECT_TRUE(fifth.WaitClosed());
  EXPECT_TRUE(host.WaitLog("refused"));

  // A caller who leaves at the name prompt frees the node at once.
  callers[2]->HangUp();
  EXPECT_TRUE(host.WaitLog("disconnect"));
  TelnetClient next(host.Port());
  EXPECT_TRUE(next.WaitFor("node 3"));
}

TEST(HostingServe, OptionsTheHostDoesNotKnowAreRefusedAndNeverReachTheDoor) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs);
  auto bob = Call(host, "bob\r\n");
  TelnetClient alice(host.Port());
  ASSERT_TRUE(alice.WaitFor("Your name:"));
  EXPECT_TRUE(alice.Received("WILL 1"));   // echo
  EXPECT_TRUE(alice.Received("WILL 3"));   // suppress go-ahead
  EXPECT_TRUE(alice.Received("DO 31"));    // window size

  // Offers and requests of options the host does not know, a terminal type
  // report, and bare commands (NOP, interrupt, are-you-there), inside typing.
  const std::string unknown = {kIac, static_cast<char>(kWill), 24, kIac, static_cast<char>(kDo), 99};
  alice.Type(unknown);
  alice.Type(std::string("al") + kIac + '\xf1' + "ice" + kIac + '\xf4' + "\r\n");
  ASSERT_TRUE(alice.WaitFor("You're in the MAIN channel."));
  EXPECT_TRUE(alice.Received("DONT 24"));
  EXPECT_TRUE(alice.Received("WONT 99"));
  EXPECT_TRUE(bob->WaitFor("ALICE just joined this channel!"));

  const std::string ttype = {kIac, static_cast<char>(kSb), 24, 0, 'V', 'T', kIac, static_cast<char>(kSe)};
  alice.Type("ab" + ttype + "c" + kIac + '\xf6' + "d" + unknown + "e\r\n");
  EXPECT_TRUE(bob->WaitFor("ALICE: abcde"));
  // Nothing else arrived with the line: it ends where the typing ended.
  for (int row = 1; row <= 25; ++row) {
    std::string text = bob->Screen().Row(row);
    if (text.find("ALICE: ab") != std::string::npos) {
      EXPECT_EQ(text, "ALICE: abcde");
    }
  }
}

TEST(HostingServe, TheNamePromptEditsCutsAndRefusesANameInUse) {
  TestBbs bbs({"--nodes", "3"});
  ServeProcess host(bbs);
  auto first = Call(host, "Dave\r\n");

  TelnetClient second(host.Port());
  ASSERT_TRUE(second.WaitFor("Your name:"));
  second.Type("   \r\n");  // blank: asked again
  second.Type("dave\r\n");
  EXPECT_TRUE(second.WaitFor("DAVE is already here."));
  // Backspace rubs out, a cursor key is dropped, control bytes are not kept,
  // and the name stops at 25 characters.
  second.Type("Xy\x7f\x08" "Ev\x1b[A\x01" "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\r\n");
  ASSERT_TRUE(second.WaitFor("You're in the MAIN channel."));
  EXPECT_TRUE(first->WaitFor("EVABCDEFGHIJKLMNOPQRSTUVW just joined"));
  EXPECT_EQ(ReadNodeRecord(bbs, 2).UserName(), "EVABCDEFGHIJKLMNOPQRSTUVW");
}

// z is a letter too: the last of a to z is upper-cased like the others, and
// the name is in use whichever case it is typed in.
TEST(HostingServe, ANameWithZIsStoredInCapitalsAndRefusedWhileItIsIn) {
  TestBbs bbs({"--nodes", "3"});
  ServeProcess host(bbs);
  auto zoe = Call(host, "zoe\r\n");
  EXPECT_EQ(ReadNodeRecord(bbs, 1).UserName(), "ZOE");
  TelnetClient second(host.Port());
  ASSERT_TRUE(second.WaitFor("Your name:"));
  second.Type("ZOE\r\n");
  EXPECT_TRUE(second.WaitFor("ZOE is already here."));
  second.Type("zZz\r\n");
  ASSERT_TRUE(second.WaitFor("You're in the MAIN channel."));
  EXPECT_TRUE(zoe->WaitFor("ZZZ just joined this channel!"));
  EXPECT_EQ(ReadNodeRecord(bbs, 2).UserName(), "ZZZ");
}

// A caller whose door speaks UTF-8 types a name in UTF-8: the node record
// holds it in CP437, and the others see it as typed.
TEST(HostingServe, ANameTypedInUtf8IsKeptInCp437AndShownAsTyped) {
  TestBbs bbs({"--nodes", "3"});
  ServeProcess host(bbs);
  auto first = Call(host, "Dave\r\n");
  auto second = Call(host, "J\xc3\xbcrgen\r\n");
  EXPECT_TRUE(first->WaitFor("J\xc3\xbcRGEN just joined this channel!"));
  EXPECT_EQ(ReadNodeRecord(bbs, 2).UserName(), "J\x81RGEN");
  second->Type("Gr\xc3\xbc\xc3\x9f" "e\r\n");
  EXPECT_TRUE(first->WaitFor("J\xc3\xbcRGEN: Gr\xc3\xbc\xc3\x9f" "e"));
  // The first character of CP437's upper half is echoed as typed too.
  TelnetClient third(host.Port());
  ASSERT_TRUE(third.WaitFor("Your name:"));
  third.Type("\xc3\x87" "elik");
  EXPECT_TRUE(third.WaitFor("Your name: \xc3\x87" "elik"));
  third.Type("\r\n");
  ASSERT_TRUE(third.WaitFor("You're in the MAIN channel."));
  EXPECT_EQ(ReadNodeRecord(bbs, 3).UserName(), "\x80" "ELIK");
  EXPECT_TRUE(first->WaitFor("\xc3\x87" "ELIK just joined this channel!"));
}

// Accented capitals and small letters of one name are one caller, as a to z
// are; each name is kept as it was typed.
TEST(HostingServe, ANameInUseIsRefusedWhateverTheCaseOfItsAccentedLetters) {
  TestBbs bbs({"--nodes", "3"});
  ServeProcess host(bbs);
  auto first = Call(host, "jos\xc3\xa9 \xc3\xb1" "and\xc3\xba\r\n");
  TelnetClient second(host.Port());
  ASSERT_TRUE(second.WaitFor("Your name:"));
  second.Type("Jos\xc3\x89 \xc3\x91" "and\xc3\xba\r\n");
  EXPECT_TRUE(second.WaitFor("JOS\xc3\x89 \xc3\x91" "AND\xc3\xba is already here."));
  second.Type("J\xc3\xb6rg\r\n");
  ASSERT_TRUE(second.WaitFor("You're in the MAIN channel."));
  EXPECT_EQ(ReadNodeRecord(bbs, 1).UserName(), "JOS\x82 \xa4" "AND\xa3");
  EXPECT_EQ(ReadNodeRecord(bbs, 2).UserName(), "J\x94RG");
  auto third = std::make_unique<TelnetClient>(host.Port());
  ASSERT_TRUE(third->WaitFor("Your name:"));
  third->Type("J\xc3\x96RG\r\n");
  EXPECT_TRUE(third->WaitFor("J\xc3\x96RG is already here."));
}

// SIGTERM (the service manager's), SIGINT (Ctrl-C) and SIGHUP (the terminal
// closed, or kill -HUP: the host has nothing to reload) each stop the host.
TEST(HostingServe, StoppingTheHostHangsUpEveryDoorAndFreesTheNodes) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TestBbs bbs({"--nodes", "4"});
    ServeProcess host(bbs);
    auto alice = Call(host, "alice\r\n");
    auto bob = Call(host, "bob\r\n");
    TelnetClient waiting(host.Port());  // still at the name prompt
    ASSERT_TRUE(waiting.WaitFor("Your name:"));
    EXPECT_TRUE(WaitChildCount(host.Pid(), 2));

    EXPECT_EQ(host.StopWith(sig), 0);
    EXPECT_NE(host.Log().find("stopped"), std::string::npos) << host.Log();
    for (auto* caller : {alice.get(), bob.get(), &waiting}) {
      EXPECT_TRUE(caller->WaitFor("shutting down"));
      EXPECT_TRUE(caller->WaitClosed());
    }
    for (int node = 1; node <= 3; ++node) EXPECT_TRUE(WaitNodeFree(bbs, node, 1000));
  }
}

// A raw TCP client (nc) answers no telnet option and ends its lines with a
// bare LF: its name, its chat lines and /EXI all act.
TEST(HostingServe, ARawClientEndingLinesWithABareLfCanChatAndLeave) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs);
  auto alice = Call(host, "alice\r\n");
  TelnetClient raw(host.Port());
  raw.AnswerNothing();
  ASSERT_TRUE(raw.WaitFor("Your name:"));
  raw.Type("carol\n");
  ASSERT_TRUE(raw.WaitFor("You're in the MAIN channel."));
  EXPECT_TRUE(alice->WaitFor("CAROL just joined this channel!"));
  raw.Type("hello over a raw connection\n");
  EXPECT_TRUE(alice->WaitFor("CAROL: hello over a raw connection"));
  alice->Type("hi carol\r\n");
  EXPECT_TRUE(raw.WaitFor("ALICE: hi carol"));
  raw.Type("/exi\n");
  EXPECT_TRUE(alice->WaitFor("CAROL just left teleconference!"));
  EXPECT_TRUE(raw.WaitClosed());
  EXPECT_TRUE(host.WaitLog("door ended telnet 127.0.0.1:" + std::to_string(raw.LocalPort()) +
                           " on node 2 \"CAROL\": exit code 0"));
}

// Whether the bytes are well-formed UTF-8 (no stray, overlong or cut sequence).
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || (length == 2 && b < 0xC2) || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Whether the line starts with an ISO 8601 date and time with its zone
// ("2025-03-01T14:05:09+01:00", or Z for UTC) and a blank.
bool Stamped(const std::string& line) {
  const std::string form = "dddd-dd-ddTdd:dd:dd";
  if (line.size() < form.size() + 2) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != form[i]) {
      return false;
    }
  }
  std::string zone = line.substr(form.size(), line.find(' ', form.size()) - form.size());
  const bool offset = zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
                      std::isdigit(static_cast<unsigned char>(zone[1])) &&
                      std::isdigit(static_cast<unsigned char>(zone[2])) && zone[3] == ':' &&
                      std::isdigit(static_cast<unsigned char>(zone[4])) &&
                      std::isdigit(static_cast<unsigned char>(zone[5]));
  return (zone == "Z" || offset) && line.size() > form.size() + zone.size() + 1;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log a sysop reads: every event of a call on its own line, each with the
// date and time, the caller's address, the node and the name as UTF-8.
TEST(HostingServe, TheLogTellsEachEventWithDateAddressNodeAndNameInUtf8) {
  TestBbs bbs({"--nodes", "3"});
  ServeProcess host(bbs);
  auto alice = Call(host, "alice\r\n");
  auto zoe = Call(host, "Zo\xc3\xab\r\n");  // "Zoë", kept in CP437 as ZO and 0x89
  const std::string zoeAt = "telnet 127.0.0.1:" + std::to_string(zoe->LocalPort()) + " on node 2";
  TelnetClient other(host.Port());
  ASSERT_TRUE(other.WaitFor("Your name:"));
  other.Type("zo\xc3\xab\r\n");
  ASSERT_TRUE(other.WaitFor("is already here"));
  zoe->HangUp();
  ASSERT_TRUE(host.WaitLog("disconnect " + zoeAt));
  ASSERT_EQ(host.Stop(), 0);

  const std::string& log = host.Log();
  EXPECT_TRUE(IsUtf8(log)) << log;
  for (const std::string& line : Lines(log)) EXPECT_TRUE(Stamped(line)) << line;
  const std::string zoe437 = "\"ZO\xc3\xab\"";
  for (const std::string& event : {
           "listening on 127.0.0.1:" + std::to_string(host.Port()),
           "connect " + zoeAt,
           "name " + zoeAt + " " + zoe437,
           "seated " + zoeAt + " " + zoe437,
           "name in use telnet 127.0.0.1:" + std::to_string(other.LocalPort()) + " on node 3 " + zoe437,
           "hang-up " + zoeAt + " " + zoe437,
           "door ended " + zoeAt + " " + zoe437 + ": exit code 0",
           "disconnect " + zoeAt + " " + zoe437,
           std::string("stopping: hanging up 2 connection(s)"),
           std::string("stopped"),
       }) {
    EXPECT_NE(log.find(" " + event), std::string::npos) << "no \"" << event << "\" in\n" << log;
  }
}

// Under systemd the journal stamps each line and nobody is at a terminal to
// press Ctrl-C: the host leaves its own stamp and the Ctrl-C hint out when
// its standard output is the stream JOURNAL_STREAM names, and only then.
TEST(HostingServe, TheJournalsOwnStreamGetsLinesWithoutAStamp) {
  TestBbs bbs({"--nodes", "2"});
  for (bool journal : {true, false}) {
    ServeProcess host(bbs, false, "utf8", {}, [journal] {
      struct stat st {};
      fstat(STDOUT_FILENO, &st);
      std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + (journal ? 0 : 1));
      setenv("JOURNAL_STREAM", stream.c_str(), 1);
    });
    ASSERT_NE(host.Port(), 0);
    EXPECT_EQ(host.Log().rfind("listening on ", 0) == 0, journal) << host.Log();
    EXPECT_EQ(host.Log().find("; Ctrl-C stops the host\n") == std::string::npos, journal)
        << host.Log();
    EXPECT_EQ(host.Stop(), 0);
  }
}

}  // namespace
}  // namespace ziq::test
