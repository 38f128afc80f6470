/*
 * Checks the spool from both ends. Sending tests go through SendToNode or the channel calls and
 * read the spool files back raw, while receiving tests write a file by hand and take it as lines
 * or poll it onto a screen. The bytes on disk are thus the meeting point, and a fault shows on the
 * side that made it. BroadcastTest tells who was reached by which files exist; PollTest plays node
 * 1 and supplies hooks in place of the layers above. Each test builds its own door, so no file
 * carries over to the next.
 */
#include "conference/spool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/conference/conference_fixture.h"

namespace ziq {
namespace {

// Nodes of a six-node system; the caller ALICE is node 1 on MAIN.
class BroadcastTest : public ::testing::Test {
 protected:
  // Each node left out fails on one point alone: CAROL by her status 4, DAVE by his channel, ERIN
  // by having none. Only 2 and 6 match in both, so a dropped condition shows up as an extra
  // receiver.
  BroadcastTest() : t(6, 1) {
    t.SetNode(1, "ALICE", 2, "MAIN");
    t.SetNode(2, "BOB", 2, "MAIN");
    t.SetNode(3, "CAROL", 4, "MAIN");   // on the channel, but not in the conference
    t.SetNode(4, "DAVE", 2, "GAMES");
    t.SetNode(5, "ERIN", 2, "");        // left the conference
    t.SetNode(6, "FRANK", 2, "MAIN");
    t.door.ownName = "ALICE";
    t.door.currentChannel = "MAIN";
  }
  // Files stay until their owner takes them, so the result adds up over all sends of a test. Node
  // 1 is looked at too, which would reveal a line sent back to the caller.
  std::vector<int16_t> Receivers() {
    std::vector<int16_t> got;
    for (int16_t n = 1; n <= 6; ++n) {
      if (test::FileExists(t.Spool(n))) got.push_back(n);
    }
    return got;
  }
  test::ConferenceDoor t;
};

TEST_F(BroadcastTest, ReachesTheOthersPresentOnTheChannel) {
  // The two flags are feedback and action, in that order.
  BroadcastToChannel(t.door, "\\lcALICE\\gy:\\cy hi\\cr", false, false);
  EXPECT_EQ(Receivers(), (std::vector<int16_t>{2, 6}));
  // The colour and line end codes are stored as typed, backslash and letters; the real CR LF after
  // them is added by the send.
  EXPECT_EQ(test::ReadWholeFile(t.Spool(2)), "\\lcALICE\\gy:\\cy hi\\cr\r\n");
}

TEST_F(BroadcastTest, ExceptLeavesOutTheAddressee) {
  BroadcastToChannelExcept(t.door, "line", 6);
  EXPECT_EQ(Receivers(), (std::vector<int16_t>{2}));
}

// Feedback alone decides whether anything is shown; the action flag only changes the wording when
// somebody was reached.
TEST_F(BroadcastTest, FeedbackTexts) {
  struct Case {
    bool anyoneThere;
    bool feedback;
    bool action;
    const char* shown;  // "" for nothing
  };
  const Case cases[] = {
      {true, true, false, "---Message Sent---"},
      {true, true, true, "---Action Message Sent---"},
      {false, true, false, "<there is currently no one else here with you>"},
      {false, true, true, "<there is currently no one else here with you>"},
      {true, false, false, ""},
      {false, false, true, ""},
  };
  for (const Case& c : cases) {
    t.door.currentChannel = c.anyoneThere ? "MAIN" : "EMPTY";
    // Without this the first row would still belong to the case before.
    t.ClearScreen();
    BroadcastToChannel(t.door, "x", c.feedback, c.action);
    std::string screen = t.ScreenText();
    std::string firstRow = screen.substr(0, screen.find('\n'));
    EXPECT_EQ(firstRow, c.shown);
  }
}

TEST_F(BroadcastTest, NobodyThereWritesNoFile) {
  t.door.currentChannel = "EMPTY";
  BroadcastToChannel(t.door, "x", true, false);
  EXPECT_TRUE(Receivers().empty());
}

// The door's currentChannel picks the receivers, not the MAIN still recorded for node 1.
TEST_F(BroadcastTest, AnnouncementNeedsSomeoneOnTheChannelWhateverTheStatus) {
  t.door.currentChannel = "GAMES";
  AnnounceToChannel(t.door, "\\whALICE\\lg just joined this channel!\\cr");
  EXPECT_EQ(Receivers(), (std::vector<int16_t>{4}));
}

// CR and LF each become one blank, so the CR LF after "two" leaves two. Were they kept, CHT_ALICE
// would start a line of its own and be read as a control line. Other control bytes, such as ESC,
// pass unchanged.
TEST_F(BroadcastTest, LineBreaksInALineNeverReachTheFile) {
  SendToNode(t.door, "one\rCHT_ALICE\ntwo\r\nthree\x1b[2J", 2);
  EXPECT_EQ(test::ReadWholeFile(t.Spool(2)), "one CHT_ALICE two  three\x1b[2J\r\n");
  // TakeSpoolLines reads the file of ownNode, so the same door can now act as the recipient.
  t.door.host.ownNode = 2;
  EXPECT_EQ(TakeSpoolLines(t.door), (std::vector<std::string>{"one CHT_ALICE two  three\x1b[2J"}));
}

TEST_F(BroadcastTest, AnAppendKeepsWhatTheFileHolds) {
  SendToNode(t.door, "first", 2);
  SendToNode(t.door, "second", 2);
  EXPECT_EQ(test::ReadWholeFile(t.Spool(2)), "first\r\nsecond\r\n");
}

// The folder is put in front as it stands and must bring its own slash; the node number is not
// padded.
TEST(SpoolFileName, PrefixNodeNumberAndExtension) {
  test::ConferenceDoor t(12, 1);
  t.door.params.spoolDir = "/var/spool/";
  EXPECT_EQ(SpoolFileName(t.door, 3), "/var/spool/node3.tel");
  EXPECT_EQ(SpoolFileName(t.door, 12), "/var/spool/node12.tel");
  t.door.params.spoolDir = "";
  EXPECT_EQ(SpoolFileName(t.door, 3), "node3.tel");
}

TEST(SendToNode, AnUnusableSpoolDirectoryIsARunTimeError) {
  test::ConferenceDoor t(2, 1);
  t.door.params.spoolDir = t.dir + "/missing/";
  EXPECT_EXIT(SendToNode(t.door, "x", 2), ::testing::ExitedWithCode(3), "");
}

// The spool folder is held open between lines, yet a folder made anew under
// its path (or a file system mounted there) is where the next line goes and
// where the owner looks, as for a door that opens every file by its path.
TEST(SpoolFolder, AFolderMadeAnewUnderThePathIsFollowed) {
  test::ConferenceDoor t(2, 1);
  const std::string spool = t.dir + "/spool";
  ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);
  t.door.params.spoolDir = spool + "/";
  SendToNode(t.door, "\\lcBOB\\gy:\\cy into the first folder", 2);
  // An empty take makes the door look at the first folder as owner too, so both roles have seen it
  // before it is replaced.
  EXPECT_TRUE(TakeSpoolLines(t.door).empty());
  // Renaming keeps the first folder and its file alive, so a line wrongly written through a kept
  // handle would be found there.
  ASSERT_EQ(rename(spool.c_str(), (t.dir + "/old").c_str()), 0);
  ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);

  SendToNode(t.door, "\\lcBOB\\gy:\\cy into the new one", 2);
  EXPECT_EQ(test::ReadWholeFile(spool + "/node2.tel"), "\\lcBOB\\gy:\\cy into the new one\r\n");
  EXPECT_EQ(test::ReadWholeFile(t.dir + "/old/node2.tel"), "\\lcBOB\\gy:\\cy into the first folder\r\n");

  ASSERT_EQ(rename(spool.c_str(), (t.dir + "/older").c_str()), 0);
  ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);
  // Written directly, not sent, so that the owner has to notice the new folder without a send by
  // this door.
  test::WriteFileText(spool + "/node1.tel", "\\lcBOB\\gy:\\cy for the owner\r\n");
  std::vector<std::string> lines;
  for (int poll = 0; poll < 50 && lines.empty(); ++poll) {  // a bound against a hang only
    if (poll > 0) usleep(100 * 1000);
    lines = TakeSpoolLines(t.door);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"\\lcBOB\\gy:\\cy for the owner"}));
}

// Of the 300 x only 255 are kept and the other 45 are dropped, not carried into a next line. An
// empty line counts as a line, and so does a last one without a line end.
TEST(TakeSpoolLines, LineEndsAndOverlongLines) {
  test::ConferenceDoor t(2, 1);
  std::string text = "crlf\r\nlf only\n" + std::string(300, 'x') + "\r\n\r\nno end";
  test::WriteFileText(t.Spool(1), text);
  std::vector<std::string> lines = TakeSpoolLines(t.door);
  EXPECT_EQ(lines, (std::vector<std::string>{"crlf", "lf only", std::string(255, 'x'), "", "no end"}));
  EXPECT_FALSE(test::FileExists(t.Spool(1)));
  EXPECT_TRUE(TakeSpoolLines(t.door).empty());
}

// A file is read a piece at a time; wherever a piece ends (inside a line,
// between the CR and the LF, inside an overlong line) the lines are the same.
TEST(SpoolLineCutter, LinesAreTheSameWhereverAPieceEnds) {
  // The lengths 254, 255 and 300 lie below, at and above the limit of 255; the line ends after the
  // x give three empty lines.
  const std::string text = "crlf\r\nlf only\n" + std::string(254, 'y') + "\r\n" + std::string(255, 'z') +
                           "\r\n" + std::string(300, 'x') + "\r\n\r\n\n\r" + "\nno end";
  const std::vector<std::string> expected = {
      "crlf", "lf only", std::string(254, 'y'), std::string(255, 'z'), std::string(255, 'x'), "", "", "", "no end"};
  for (size_t split = 0; split <= text.size(); ++split) {
    // Starting at split makes the middle piece empty once; the step of 97 keeps the number of
    // pairs small.
    for (size_t second = split; second <= text.size(); second += 97) {
      SCOPED_TRACE("pieces end at " + std::to_string(split) + " and " + std::to_string(second));
      // A cutter carries the unfinished line from call to call, so each pair needs a fresh one.
      // Only the last call passes true, which releases "no end" even when that piece is empty.
      SpoolLineCutter cutter;
      std::vector<std::string> lines;
      const std::string_view all(text);
      cutter.Cut(all.substr(0, split), false, lines);
      cutter.Cut(all.substr(split, second - split), false, lines);
      cutter.Cut(all.substr(second), true, lines);
      ASSERT_EQ(lines, expected);
    }
  }
}

// A file larger than a piece comes over several polls, each line once; in
// between the rest waits on disk under the take-over's name and the next
// poll is due at once.
TEST(TakeSpoolLines, AFileLongerThanAPieceComesOverSeveralPolls) {
  test::ConferenceDoor t(2, 1);
  constexpr int kLines = 3000;  // about 90 KiB
  std::string text;
  // Counting from 100000 keeps every number at six digits and every line equally long.
  for (int i = 0; i < kLines; ++i) text += "\\lcBOB\\gy:\\cy line " + std::to_string(100000 + i) + "\r\n";
  ASSERT_GT(text.size(), 2 * kSpoolPieceBytes);
  test::WriteFileText(t.Spool(1), text);
  std::vector<std::string> all;
  int polls = 0;
  for (;;) {
    // Cleared before each take, so that finding it set afterwards means the take left a rest and
    // asks for another poll.
    t.door.term.woke = false;
    std::vector<std::string> lines = TakeSpoolLines(t.door);
    ++polls;
    all.insert(all.end(), lines.begin(), lines.end());
    if (!t.door.term.woke) break;
    EXPECT_TRUE(test::FileExists(t.Spool(1) + ".own"));
    // A line sent meanwhile waits in the spool file for its turn.
    if (polls == 1) SendToNode(t.door, "\\lcBOB\\gy:\\cy later", 1);
    ASSERT_LT(polls, 100);
  }
  // The text exceeds two pieces, so two polls cannot be enough.
  EXPECT_GE(polls, 3);
  ASSERT_EQ(all.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], "\\lcBOB\\gy:\\cy line " + std::to_string(100000 + i));
  EXPECT_FALSE(test::FileExists(t.Spool(1) + ".own"));
  EXPECT_EQ(TakeSpoolLines(t.door), (std::vector<std::string>{"\\lcBOB\\gy:\\cy later"}));
}

// Hooks that record what the poll asked of the layers above.
int chatStarts = 0;
void CountChatStart(Door&) { ++chatStarts; }
// Skips the three characters of the leading colour code: "\\lcBOB" gives "BOB". The line must have
// at least three characters, or substr throws.
bool IgnoreBob(const Door&, std::string_view line) { return line.substr(3, 3) == "BOB"; }

class PollTest : public ::testing::Test {
 protected:
  PollTest() : t(4, 1) {
    services.privateChat = CountChatStart;
    services.isIgnoredLine = IgnoreBob;
    t.door.services = &services;
    t.door.ownName = "ALICE";
    t.door.doorStartTime = {12, 0};
    chatStarts = 0;
  }
  // Bypasses SendToNode, so the text may hold several lines and must bring its own line ends.
  void Spool(const std::string& text) {
    test::WriteFileText(t.Spool(1), text);
  }
  // The screen returned holds this poll's output only, and the file must be gone after it.
  std::string Poll() {
    t.ClearScreen();
    PollIncoming(t.door);
    EXPECT_FALSE(test::FileExists(t.Spool(1)));
    return t.ScreenText();
  }
  // The door keeps a pointer to this, so it is declared before t and outlives it.
  DoorServices services;
  test::ConferenceDoor t;
};

TEST_F(PollTest, ShowsLinesUnderOneMarkAndPutsThePromptBack) {
  Spool("\\lcCAROL\\gy:\\cy hello\\cr\r\n\\whDAVE\\lg just joined this channel!\\cr\r\n");
  std::string screen = Poll();
  EXPECT_EQ(test::Occurrences(screen, "***"), 1u) << screen;
  EXPECT_EQ(screen.rfind("***\n", 0), 0u) << screen;
  EXPECT_NE(screen.find("CAROL: hello"), std::string::npos) << screen;
  EXPECT_NE(screen.find("DAVE just joined this channel!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\n:"), std::string::npos) << screen;
}

// DAVE is not the awaited CAROL, and the prefixes count in any letter case. Only line ends may be
// on the screen, not even the mark.
TEST_F(PollTest, ControlLinesAreNeverShown) {
  t.door.pendingPartnerName = "CAROL";
  Spool("CHT_DAVE\r\ncH!_x\r\nch!_ExItChAt\r\n");
  EXPECT_EQ(Poll().find_first_not_of('\n'), std::string::npos);
  EXPECT_EQ(chatStarts, 0);
}

// Letter case and blanks around the name do not matter. The acceptance stands first in the file,
// yet DAVE's line after it is still shown.
TEST_F(PollTest, TheAwaitedPartnersAcceptanceStartsPrivateChatAfterTheFile) {
  t.door.pendingPartnerName = "CAROL";
  Spool("cht_  carol \r\n\\lcDAVE\\gy:\\cy hi\\cr\r\n");
  std::string screen = Poll();
  EXPECT_EQ(chatStarts, 1);
  EXPECT_NE(screen.find("DAVE: hi"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\n:"), std::string::npos) << screen;
}

// No partner is set and the line names nobody, so merely comparing the two names could take them
// for a match.
TEST_F(PollTest, NoPendingPartnerStartsNoChat) {
  Spool("CHT_\r\n");
  Poll();
  EXPECT_EQ(chatStarts, 0);
}

// The hook would reject BOB in both polls; the first shows that it has no effect until the list
// has an entry.
TEST_F(PollTest, IgnoredUsersLinesAreDroppedOnlyWithAList) {
  Spool("\\lcBOB\\gy:\\cy hi\\cr\r\n");
  EXPECT_NE(Poll().find("BOB: hi"), std::string::npos);  // an empty list filters nothing
  t.door.ignoreList = {"BOB"};
  Spool("\\lcBOB\\gy:\\cy hi\\cr\r\n\\whBOB\\lg just left teleconference!\\cr\r\n");
  EXPECT_EQ(Poll().find_first_not_of('\n'), std::string::npos);
}

TEST_F(PollTest, NoFileShowsNothing) {
  EXPECT_EQ(Poll().find_first_not_of('\n'), std::string::npos);
}

// Offset 4 skips the mark and its line end. Fifteen words take 74 columns and sixteen 79, so a row
// breaks after fifteen at 78 but after fourteen, 69 columns, at 72.
TEST_F(PollTest, WrapsAt78AndAt72ForRipCallers) {
  std::string words;
  for (int i = 0; i < 20; ++i) words += "word ";
  Spool(words + "\r\n");
  std::string screen = Poll();
  size_t firstRow = screen.find('\n', 4);
  std::string row = screen.substr(4, firstRow - 4);
  EXPECT_LE(row.size(), 78u);
  EXPECT_GT(row.size(), 72u);
  t.door.ripMode = true;
  Spool(words + "\r\n");
  screen = Poll();
  row = screen.substr(4, screen.find('\n', 4) - 4);
  EXPECT_LE(row.size(), 72u);
}

// Running out of time is an orderly end with code 0, unlike the 3 of an unusable spool folder.
// EXPECT_EXIT runs the poll in a child process, so the test program survives it.
TEST_F(PollTest, TimeUpLeavesBeforeReading) {
  t.door.doorStartTime = {11, 0};  // an hour ago, with 60 minutes at entry
  Spool("\\lcCAROL\\gy:\\cy hello\\cr\r\n");
  EXPECT_EXIT(PollIncoming(t.door), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ziq
