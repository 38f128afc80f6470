// Names that would start a RIPscrip command line ("!|*" resets a RIPscrip
// terminal's windows) with a RIPscrip caller watching: refused at every way a
// name comes in, and shown as text when another host put one into the node
// table anyway. The RIPscrip caller's terminal is followed byte by byte.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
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

}  // namespace
}  // namespace ziq::test
