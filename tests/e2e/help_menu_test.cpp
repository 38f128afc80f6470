// Extended help in its text form across a real door process: the paged menu,
// a topic chosen by number and by prefix, and the missing files.
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

// Replaces the door's file of that name in whatever letter case the sample has it.
void WriteDoorFile(const TestBbs& bbs, const std::string& name, const std::string& text) {
  std::vector<std::filesystem::path> variants;
  for (const auto& entry : std::filesystem::directory_iterator(bbs.DoorDir())) {
    if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) {
      variants.push_back(entry.path());
    }
  }
  for (const auto& path : variants) std::filesystem::remove(path);
  std::ofstream out(bbs.DoorDir() + "/" + name, std::ios::binary | std::ios::trunc);
  out << text;
}

// Ten topics; the ninth and the prefix topics have help files, "Lost" has none.
void WriteHelp(const TestBbs& bbs) {
  const char* entries[][2] = {
      {"Chat basics", "chat"},   {"Channels", "chan"},  {"Paging", "page"},
      {"Whispers", "whisper"},   {"Action words", "act"}, {"Ignore", "ignore"},
      {"Private chat", "cht"},   {"Games", "games"},    {"Registry", "reg"},
      {"  Lost   ", "missing"},
  };
  std::string cfg;
  for (const auto& e : entries) cfg += std::string(e[0]) + "\r\n" + e[1] + "\r\n";
  WriteDoorFile(bbs, "ZIQHELP.CFG", cfg);
  WriteDoorFile(bbs, "reg.txt", "\\whRegistry help:\r\nType /REG and your name.\r\n");
  WriteDoorFile(bbs, "CHAN.TXT", "About channels\r\n");
  WriteDoorFile(bbs, "chat.txt", "About chatting\r\n");
}

// The screen from the newest menu heading on.
std::string LastMenu(DoorProcess& door) {
  const std::string screen = door.Screen().Text();
  return screen.substr(screen.rfind("Ziqtalk Extended Help:"));
}

TEST(HelpMenu, PagesChoiceByNumberAndPrefix) {
  TestBbs bbs({"--nodes", "1", "--user", "1=ALICE"});
  WriteHelp(bbs);
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("here with you."));

  alice.Type("/hlp\r");
  ASSERT_TRUE(alice.WaitFor("Ziqtalk Extended Help:"));
  ASSERT_TRUE(alice.WaitFor("of help file, or [Q]uit:"));
  std::string page = LastMenu(alice);
  EXPECT_NE(page.find("[1] CHAT BASICS"), std::string::npos) << page;
  EXPECT_NE(page.find("[8] GAMES"), std::string::npos) << page;
  EXPECT_EQ(page.find("] REGISTRY"), std::string::npos) << page;
  EXPECT_NE(page.find("[N]ext, Enter [#] of help file"), std::string::npos) << page;
  EXPECT_EQ(page.find("[P]revious"), std::string::npos) << page;

  // The second page numbers from 1 again; Previous instead of Next.
  alice.Type("n\r");
  ASSERT_TRUE(alice.WaitFor("[P]revious, Enter"));
  page = LastMenu(alice);
  EXPECT_NE(page.find("[1] REGISTRY"), std::string::npos) << page;
  EXPECT_NE(page.find("[2] LOST"), std::string::npos) << page;
  EXPECT_EQ(page.find("[N]ext"), std::string::npos) << page;

  // 1 on the second page is the ninth topic; a key ends it and the menu returns.
  alice.Type("1\r");
  ASSERT_TRUE(alice.WaitFor("Type /REG and your name."));
  ASSERT_TRUE(alice.WaitFor("<press any key>"));
  alice.Type(" ");
  ASSERT_TRUE(alice.WaitForCount("Ziqtalk Extended Help:", 3));

  // A topic without its file: the error, then the menu again.
  alice.Type("2\r");
  ASSERT_TRUE(alice.WaitFor("ERROR: Unable to access MISSING"));
  ASSERT_TRUE(alice.WaitForCount("Ziqtalk Extended Help:", 4));
  alice.Type("q\r");
  alice.Type("/hlp cha\r");
  // Both CHAT BASICS and CHANNELS begin with CHA: the last one wins.
  EXPECT_TRUE(alice.WaitFor("About channels"));
  EXPECT_FALSE(alice.Screen().Contains("About chatting"));
  alice.Type("x");
  alice.Type("/hlp   lost\r");
  EXPECT_TRUE(alice.WaitForCount("Unable to access MISSING", 2));

  // A prefix that matches nothing opens the menu.
  alice.Type("/hlp zebra\r");
  EXPECT_TRUE(alice.WaitForCount("Ziqtalk Extended Help:", 5));
  alice.Type("q\r");

  alice.Type("/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
}

TEST(HelpMenu, MissingListIsReported) {
  TestBbs bbs({"--nodes", "1", "--user", "1=ALICE"});
  WriteDoorFile(bbs, "ziqhelp.cfg", "");
  std::filesystem::remove(bbs.DoorDir() + "/ziqhelp.cfg");
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("here with you."));
  alice.Type("/hlp\r");
  EXPECT_TRUE(alice.WaitFor("ERROR: Unable to load ZIQHELP.CFG"));
  EXPECT_FALSE(alice.Screen().Contains("Extended Help"));
  alice.Type("/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
}

// A RIP caller's help file: its RIPscrip lines reach the caller's terminal
// byte for byte, however long they are.
TEST(HelpMenu, RipHelpLinesArriveWhole) {
  TestBbs bbs({"--nodes", "1", "--user", "1=ALICE", "--rip", "1"});
  std::vector<std::string> lines;
  for (size_t length : {80u, 120u, 250u}) {
    std::string line = "!|1K|@";
    while (line.size() < length) line += static_cast<char>('A' + line.size() % 26);
    lines.push_back(line);
  }
  WriteDoorFile(bbs, "ZIQHELP.CFG", "Rip lines\r\nriplong\r\n");
  WriteDoorFile(bbs, "riplong.rip", lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n");
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitForCount("here with you.", 1));
  alice.Type("/hlp rip\r");
  for (const std::string& line : lines) {
    EXPECT_TRUE(alice.WaitForCount(line + "\r", 1)) << line.size() << " characters";
  }
  alice.Type(" ");
  alice.Type("/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
}

}  // namespace
}  // namespace ziq::test
