// Hostile callers: what they type reaches others only as text of their own
// line, never as a raw escape sequence, a control line, a path or a program;
// a caller who floods or stops reading slows only himself.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "tests/stress/stress_support.h"

namespace ziq::test {
namespace {

TestBbs ThreeCallers() {
  return TestBbs({"--nodes", "3", "--user", "1=ALICE", "--user", "2=BOB", "--user", "3=CAROL"});
}

std::set<std::string> FilesUnder(const std::string& dir) {
  std::set<std::string> files;
  std::error_code ignored;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ignored)) {
    files.insert(e.path().string());
  }
  return files;
}

TEST(HostileCaller, RawEscapesAndControlBytesNeverReachAnotherTerminal) {
  TestBbs bbs = ThreeCallers();
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("here with you."));
  ASSERT_TRUE(alice.WaitFor("BOB just joined this channel!"));
  // Clear screen, cursor home, a title change, C1 CSI and a bell, typed and
  // pasted into a chat line, a whisper and a page.
  const std::string nasty = "a\x1b[2J\x1b[H\x1b]0;owned\x07 b\x9b" "2J c\x0e\x1b(0 d";
  bob.Type(nasty + " end1\r");
  ASSERT_TRUE(alice.WaitFor("end1"));
  bob.Type("/whi alice\r");
  bob.Type(nasty + " end2\r");
  ASSERT_TRUE(alice.WaitFor("end2"));
  // Nothing was cleared: what ALICE saw first is still there, and the
  // terminal still draws plain characters (no line-drawing set switched in).
  EXPECT_TRUE(alice.Screen().Contains("Nobody is here with you.")) << alice.Screen().Dump();
  EXPECT_TRUE(alice.Screen().Contains("BOB just joined this channel!"));
  EXPECT_EQ(std::string::npos, alice.Transcript().find("\x1b]0;")) << "a title sequence went through";
  EXPECT_EQ(std::string::npos, alice.Transcript().find("\x1b[2J", alice.Transcript().find("end1") - 200));
  EXPECT_EQ(std::string::npos, alice.Transcript().find("\x1b(0"));
  EXPECT_EQ(std::string::npos, alice.Transcript().find('\x0e'));
  EXPECT_EQ(std::string::npos, alice.Transcript().find('\x9b'));
  // Colour codes are the system's own and still colour the line.
  bob.Type("\\rdred words\r");
  ASSERT_TRUE(alice.WaitFor("red words"));
}

TEST(HostileCaller, TypedTextNeitherForgesALineNorAControlLine) {
  TestBbs bbs = ThreeCallers();
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("here with you."));
  DoorProcess carol(bbs, 3);
  ASSERT_TRUE(carol.WaitFor("here with you."));
  ASSERT_TRUE(alice.WaitFor("CAROL just joined this channel!"));
  // A line feed typed inside a line would end a spool line: the rest could
  // pose as a private-chat request or a line of someone else.
  bob.Type("first\nCHT_ALICE\nCAROL: forged\r");
  bob.Type("second\x0a" "CH!_ExItChAt\r");
  bob.Type("CHT_ALICE\r");
  // The line-end colour code would start a row that looks like CAROL's line.
  bob.Type("x\\crCAROL\\gy:\\cy forged too\r");
  bob.Type("/whi alice\r");
  bob.Type("y\\CRCAROL\\gy:\\cy whispered forgery\r");
  bob.Type("done\r");
  ASSERT_TRUE(alice.WaitFor("BOB: done"));
  std::string seen;
  for (const std::string& row : SeenLines(alice)) seen += row + "\n";
  EXPECT_EQ(CountIn(seen, "Type /CHT BOB to accept."), 0u) << seen;
  EXPECT_TRUE(seen.find("\nCAROL: forged") == std::string::npos) << seen;
  EXPECT_TRUE(seen.find("BOB: CHT_ALICE") != std::string::npos) << seen;
  EXPECT_TRUE(seen.find("\nCAROL: forged too") == std::string::npos) << seen;
  EXPECT_TRUE(seen.find("BOB: x CAROL: forged too") != std::string::npos) << seen;
  EXPECT_TRUE(seen.find("\nCAROL: whispered forgery") == std::string::npos) << seen;
  EXPECT_TRUE(seen.find("BOB whispered: y CAROL: whispered forgery") != std::string::npos) << seen;
}

// A host that writes names without the rules (another BBS, a hand-edited
// NODES.SL2): the line-end code in a name still starts no row of its own.
TEST(HostileCaller, ANameWithALineEndCodeForgesNoRowOnAnotherScreen) {
  TestBbs bbs = ThreeCallers();
  {
    std::fstream table(bbs.DataDir() + "/NODES.SL2", std::ios::binary | std::ios::in | std::ios::out);
    NodeRecord r = NodeOf(bbs, 2);
    r.SetUserName("X\\crALICE\\gy:\\cy");
    table.seekp(2 * static_cast<long>(NodeRecord::kSize));
    table.write(reinterpret_cast<const char*>(r.bytes.data()), NodeRecord::kSize);
  }
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  DoorProcess carol(bbs, 3);
  ASSERT_TRUE(carol.WaitFor("here with you."));
  DoorProcess forger(bbs, 2);
  ASSERT_TRUE(forger.WaitFor("here with you."));
  ASSERT_TRUE(carol.WaitFor("just joined this channel!"));
  forger.Type("give me your password\r");
  forger.Type("/whi carol\r");
  forger.Type("whispered\r");
  forger.Type("/who\r");
  forger.Type("done\r");
  ASSERT_TRUE(carol.WaitFor("done"));
  carol.Type("/who\r");
  ASSERT_TRUE(carol.WaitFor("X ALICE"));
  ASSERT_TRUE(alice.WaitFor("give me your password"));
  ASSERT_TRUE(forger.WaitFor("X ALICE"));
  carol.Pump(300);
  for (DoorProcess* screen : {&carol, &alice, &forger}) {
    for (const std::string& row : SeenLines(*screen)) {
      EXPECT_NE(row.rfind("ALICE:", 0), 0u) << row;
      EXPECT_NE(row.rfind("ALICE whispered", 0), 0u) << row;
    }
  }
  bool said = false;
  for (const std::string& row : SeenLines(alice)) {
    said = said || (row.rfind("X ALICE:", 0) == 0 && row.find("give me your password") != std::string::npos);
  }
  EXPECT_TRUE(said) << alice.Screen().Dump();
}

TEST(HostileCaller, TypedTextChangesNoPathAndStartsNoProgram) {
  TestBbs bbs = ThreeCallers();
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("here with you."));
  const std::string marker = "/tmp/zq_hostile_marker_" + std::to_string(getpid());
  std::set<std::string> before = FilesUnder(bbs.Dir());
  const std::vector<std::string> attempts = {
      "/chn ../../x\r",  "/chn main\r",
      "/hlp ../../../etc/passwd\r", "Q\r",
      "/hlp /etc/passwd\r", "Q\r",
      "/gam ../../../bin/sh -c touch " + marker + "\r",
      "/gam /bin/touch " + marker + "\r",
      "/gam dice roll; touch " + marker + "\r",
      "/reg ../../x\r",
      "/act ../../x\r",
      "$(touch " + marker + ")\r",
      "`touch " + marker + "`\r",
  };
  for (const std::string& keys : attempts) {
    bob.Type(keys);
    bob.Pump(150);
  }
  bob.Type("/exit\r");
  EXPECT_EQ(bob.WaitExit(), 0);
  struct stat st {};
  EXPECT_NE(stat(marker.c_str(), &st), 0) << "a program ran";
  std::set<std::string> after = FilesUnder(bbs.Dir());
  for (const std::string& f : after) {
    EXPECT_TRUE(before.count(f) != 0 || f.find("/spool/") != std::string::npos ||
                f.find("registry") != std::string::npos)
        << "a file appeared: " << f;
  }
  EXPECT_EQ(NodeOf(bbs, 2).Channel(), "");
}

TEST(HostileCaller, AFloodOrACallerWhoNeverReadsSlowsOnlyThatCaller) {
  TestBbs bbs = ThreeCallers();
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("here with you."));
  DoorProcess carol(bbs, 3);
  ASSERT_TRUE(carol.WaitFor("here with you."));
  ASSERT_TRUE(alice.WaitFor("CAROL just joined this channel!"));

  // CAROL stops reading her screen; BOB floods the channel.
  std::string flood;
  for (int i = 0; i < 400; ++i) flood += "flood line " + std::to_string(i) + " with some more words in it\r";
  bob.Type(flood.substr(0, flood.size() / 2));
  // ALICE and BOB still talk while CAROL's output backs up.
  alice.Type("are you still there bob\r");
  bob.Type(flood.substr(flood.size() / 2));
  EXPECT_TRUE(bob.WaitFor("ALICE: are you still there bob", 30000));
  bob.Type("yes alice\r");
  EXPECT_TRUE(alice.WaitFor("BOB: yes alice", 30000));
  EXPECT_TRUE(alice.WaitForCount("flood line 399 with", 1, 30000));
  // CAROL's door is blocked writing to her, or still working; it has not
  // been lost, and once she reads again she gets her lines.
  EXPECT_EQ(NodeOf(bbs, 3).Channel(), "MAIN");
  char wchan[64] = {};
  if (FILE* f = std::fopen(("/proc/" + std::to_string(carol.Pid()) + "/wchan").c_str(), "r")) {
    std::fgets(wchan, sizeof wchan, f);
    std::fclose(f);
  }
  std::printf("the door of the caller who does not read waits in %s\n", wchan);
  EXPECT_TRUE(carol.WaitFor("BOB: yes alice", 60000));
}

}  // namespace
}  // namespace ziq::test
