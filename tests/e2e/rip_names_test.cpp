// Names that would start a RIPscrip command line ("!|*" resets a RIPscrip
// terminal's windows) with a RIPscrip caller watching: refused at every way a
// name comes in, and shown as text when another host put one into the node
// table anyway. Inside the door's own command lines (picker buttons, the
// registry panel) a name is a text parameter, escaped so that nothing in it
// ends the command or the line. The RIPscrip caller's terminal is followed
// byte by byte.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "host/registry_records.h"
#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/support/door_harness.h"
#include "tests/support/occurrences.h"
#include "tests/support/rip_lines.h"

namespace ziq::test {
namespace {

const std::string kHostile = "!|*WIPE";

// The door's own RIPscrip screens still reach the watcher as commands (its
// main button bar), and no command line starts with the name.
::testing::AssertionResult NoRipLineFromTheName(const std::string& transcript) {
  bool mainBar = false;
  for (const std::string& line : RipCommandLines(transcript)) {
    if (line.starts_with(kHostile)) {
      size_t at = transcript.find(line);
      return ::testing::AssertionFailure() << "a RIPscrip line starts with the name: " << line << "\nafter: "
             << ::testing::PrintToString(transcript.substr(at > 120 ? at - 120 : 0, 140));
    }
    if (line.starts_with("!|1K|*|a0B0V")) mainBar = true;
  }
  if (!mainBar) return ::testing::AssertionFailure() << "the door's own main bar never came";
  return ::testing::AssertionSuccess();
}

void WriteNodeName(const TestBbs& bbs, int node, const std::string& name) {
  std::fstream table(bbs.DataDir() + "/NODES.SL2", std::ios::binary | std::ios::in | std::ios::out);
  NodeRecord r;
  table.seekg(node * static_cast<int>(NodeRecord::kSize));
  table.read(reinterpret_cast<char*>(r.bytes.data()), NodeRecord::kSize);
  r.SetUserName(name);
  table.seekp(node * static_cast<int>(NodeRecord::kSize));
  table.write(reinterpret_cast<const char*>(r.bytes.data()), NodeRecord::kSize);
}

// Another host seated a caller under the name: announcements, chat rows,
// action words that start with the name, a page, all shown as text.
TEST(RipNames, ANameAnotherHostWroteShowsAsTextOnARipCallersScreen) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--rip", "1"});
  std::ofstream(bbs.DoorDir() + "/actwords.cfg", std::ios::binary | std::ios::trunc)
      << "NOD\r\n\r\n\r\n\r\n%U nods.\r\n"
         "NUDGE\r\n%U nudges you.\r\n%U nudges %N.\r\n%N is nudged.\r\n\r\n";
  WriteNodeName(bbs, 2, kHostile);
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  DoorProcess mallory(bbs, 2);
  ASSERT_TRUE(mallory.WaitFor("ALICE, is here with you."));
  EXPECT_TRUE(alice.WaitFor(kHostile + " just joined this channel!"));
  mallory.Type("hello\r");
  EXPECT_TRUE(alice.WaitFor(kHostile + ": hello"));
  mallory.Type("/act nod\r");
  EXPECT_TRUE(alice.WaitFor(kHostile + " nods."));
  alice.Type("/act nudge !|*\r");
  EXPECT_TRUE(alice.WaitFor(kHostile + " is nudged."));
  EXPECT_TRUE(mallory.WaitFor("ALICE nudges you."));
  mallory.Type("/pag alice\r");
  ASSERT_TRUE(mallory.WaitFor("Enter message to be sent to ALICE"));
  mallory.Type("are you there\r");
  ASSERT_TRUE(mallory.WaitFor("Page Sent"));
  alice.Type("\r");
  EXPECT_TRUE(alice.WaitFor(kHostile + " is paging you from node 2:are you there"));
  mallory.Type("/exi\r");
  EXPECT_TRUE(alice.WaitFor(kHostile + " just left teleconference!"));
  EXPECT_TRUE(NoRipLineFromTheName(alice.Transcript()));
  alice.Type("/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
}

TEST(RipNames, TheTelnetNamePromptRefusesTheName) {
  TestBbs bbs({"--nodes", "3", "--rip", "1"});
  ServeProcess host(bbs);
  ASSERT_NE(host.Port(), 0);
  auto alice = Call(host, "alice\r\n");  // node 1, a RIPscrip terminal
  TelnetClient mallory(host.Port());
  ASSERT_TRUE(mallory.WaitFor("Your name:"));
  mallory.Type(kHostile + "\r\n");
  EXPECT_TRUE(mallory.WaitFor("That name starts with \"!|\", which RIPscrip terminals take for commands."));
  mallory.Type(" " + kHostile + "\r\nmal\r\n");
  ASSERT_TRUE(mallory.WaitFor("You're in the MAIN channel."));
  EXPECT_EQ(Occurrences(mallory.Transcript(), "That name starts with"), 2u);
  EXPECT_TRUE(alice->WaitFor("MAL just joined this channel!"));
  EXPECT_EQ(ReadNodeRecord(bbs, 2).UserName(), "MAL");
  EXPECT_TRUE(NoRipLineFromTheName(alice->Transcript()));
}

TEST(RipNames, ADoor32DropFileWithTheNameIsRefused) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--rip", "1"});
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  const std::string drop = bbs.Dir() + "/DOOR32.SYS";
  std::ofstream(drop, std::ios::binary | std::ios::trunc)
      << "0\r\n0\r\n38400\r\nTest BBS\r\n17\r\nMallory\r\n" << kHostile << "\r\n20\r\n45\r\n1\r\n2\r\n";
  std::string output;
  EXPECT_EQ(TestBbs::Ziqhost({"door32", drop, "--bbs", bbs.Dir()}, &output), 3);
  EXPECT_EQ(output, "ziqhost door32: " + drop + ": the caller's name \"" + kHostile +
                        "\" starts with \"!|\", which RIPscrip terminals take for commands\n");
  alice.Pump(500);
  EXPECT_FALSE(alice.Screen().Contains("joined"));
  EXPECT_TRUE(NoRipLineFromTheName(alice.Transcript()));
}

TEST(RipNames, ZiqhostInitAndNodeRefuseTheName) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--rip", "1"});
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  std::string output;
  // One line says why, before the usage.
  const std::string why = "ziqhost: --user: the name \"" + kHostile +
                          "\" starts with \"!|\", which RIPscrip terminals take for commands\n";
  EXPECT_EQ(TestBbs::Ziqhost({"node", bbs.Dir(), "2", "--user", kHostile}, &output), 2);
  EXPECT_EQ(output.substr(0, output.find('\n') + 1), why) << output;
  EXPECT_EQ(ReadNodeRecord(bbs, 2).UserName(), "");
  const std::string other = bbs.Dir() + "/other";
  EXPECT_EQ(TestBbs::Ziqhost({"init", other, "--user", "2=" + kHostile}, &output), 2);
  EXPECT_EQ(output.substr(0, output.find('\n') + 1), why) << output;
  EXPECT_FALSE(std::filesystem::exists(other));
  alice.Pump(300);
  EXPECT_TRUE(NoRipLineFromTheName(alice.Transcript()));
}

// The command lines the terminal got from the first one that starts with
// first up to the first one that starts with last, both included.
std::vector<std::string> RipLinesBetween(const std::string& transcript, std::string_view first,
                                         std::string_view last) {
  std::vector<std::string> all = RipCommandLines(transcript);
  auto begin = std::find_if(all.begin(), all.end(), [&](const std::string& l) { return l.starts_with(first); });
  auto end = std::find_if(begin, all.end(), [&](const std::string& l) { return l.starts_with(last); });
  if (end != all.end()) ++end;
  return {begin, end};
}

// No command the terminal runs resets it ("*"), whatever the lines hold.
::testing::AssertionResult NoResetCommand(const std::string& transcript) {
  for (const std::string& line : RipCommandLines(transcript)) {
    if (line.starts_with("!|1K|*|a0B0V")) continue;  // the door's own main bar
    for (const std::string& command : RipCommands(line)) {
      if (command.starts_with("*")) return ::testing::AssertionFailure() << "a reset in: " << line;
    }
  }
  return ::testing::AssertionSuccess();
}

std::string Blanks(size_t n) { return std::string(n, ' '); }

// Names another host wrote, each with something that a RIPscrip line must
// not carry as it is: a "|" (which ends the button's command and starts a
// reset), a carriage return (which ends the line), a backslash and a "!".
TEST(RipNames, NamesOnTheUserPickersButtonsAreEscaped) {
  TestBbs bbs({"--nodes", "5", "--user", "1=ALICE", "--rip", "1"});
  WriteNodeName(bbs, 2, "BOB|*");
  WriteNodeName(bbs, 3, "EVE\r!|*");
  WriteNodeName(bbs, 4, "SAM\\|*");
  WriteNodeName(bbs, 5, kHostile);
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  alice.Type("/pag\r");
  ASSERT_TRUE(alice.WaitForCount("<>Quit<>q`m", 1));
  const std::vector<std::string> expected = {
      "!|1C5H1ECG730",
      "!|1K|1B00000200LC030F000F080700000F07000000|Y00000100|1U5M1JCC6Y0000<><>",
      "!|1B0000020QB6030F000F080300020E07000000",
      "!|1U5U1TC4281D00<>1. ALICE" + Blanks(19) + "<>1`M",
      "!|1U5U2DC42S1E00<>2. BOB\\|*" + Blanks(19) + "<>2`m",
      "!|1U5U2XC43C1F00<>3. EVE \\!\\|*" + Blanks(17) + "<>3`m",
      "!|1U5U3HC43W1G00<>4. SAM\\\\\\|*" + Blanks(18) + "<>4`m",
      "!|1U5U41C44G1H00<>5. \\!\\|*WIPE" + Blanks(17) + "<>5`m",
      "!|1B00000201EQ030F000F080700020D07000000",
      "!|1UAA6EC36Q2900<>Quit<>q`m|#|#|#",
  };
  EXPECT_EQ(RipLinesBetween(alice.Transcript(), "!|1C5H1ECG730", "!|1UAA6EC36Q2900"), expected);
  EXPECT_TRUE(NoResetCommand(alice.Transcript()));
  // Each button is one command whatever the name holds.
  EXPECT_EQ(RipCommands(expected[4]), std::vector<std::string>{expected[4].substr(2)});
  alice.Type("q\r/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
  EXPECT_TRUE(NoRipLineFromTheName(alice.Transcript()));
}

// A registry another door saved under a name that holds a "|" and a line end.
TEST(RipNames, TheNameOnTheRegistryPanelIsEscaped) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--rip", "1"});
  const std::string name = "BOB|*\r!|*";
  WriteNodeName(bbs, 2, name);
  RegistryHeader header = EmptyRegistryHeader();
  header.SetRecordCount(1);
  RegistryRecord record;
  record.SetName(name);
  record.SetIcon(2);
  record.SetAnswerCount(1);
  record.SetAnswer(1, "Bob");
  std::ofstream(bbs.DoorDir() + "/registry.dat", std::ios::binary | std::ios::trunc)
      << std::string(header.bytes.begin(), header.bytes.end())
      << std::string(record.bytes.begin(), record.bytes.end());
  std::ofstream(bbs.DoorDir() + "/registry.cfg", std::ios::binary | std::ios::trunc) << "Real name:\r\n";
  std::ofstream(bbs.DoorDir() + "/icons.cfg", std::ios::binary | std::ios::trunc) << "SMILEY\r\nROBOT\r\n";
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  alice.Type("/reg bo\r");
  ASSERT_TRUE(alice.WaitForCount("<>Continue<>`m", 1));
  EXPECT_TRUE(alice.Screen().Contains("Real name: Bob"));
  const std::vector<std::string> expected = {
      "!|1C0000HP5L0",
      "!|1K|1B00000200LC030F000F080700000F07000000|W00|Y00000100|1U0A05HI5F0000<><>",
      "!|1B0000020PHS030F000F080000000F07000000|1U500EH8560000<><>",
      "!|1B0000020QB6030F000F080300020E07000000",
      "!|Y03000100|1U0K4L4H542500<>More<>`m|w0N02240M10",
      "!|Y00000100|c01|@0D41BOB\\|* \\!\\|*",
      "\x01|1I0I0E00010ROBOT.ICN",
      "!|1K|1U0K4L4H541V00<>Continue<>`m",
  };
  EXPECT_EQ(RipLinesBetween(alice.Transcript(), "!|1C0000HP5L0", "!|1K|1U0K4L4H541V00"), expected);
  EXPECT_TRUE(NoResetCommand(alice.Transcript()));
  alice.Type("\r/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
  EXPECT_TRUE(NoRipLineFromTheName(alice.Transcript()));
}

}  // namespace
}  // namespace ziq::test
