/*
 * Checks entering and leaving the conference: the two poll settings read from qx_ziq.cfg, the
 * summary of who shares a channel, and the changes that entry and exit make to the node record and
 * the spool files. The tests build a ConferenceDoor over a temporary directory, write the host or
 * spool files they need, call the door, then read back its fields, the local screen and the files.
 * Calls that end the program run under EXPECT_EXIT in a child process, so the test sees only their
 * exit code and what they left on disk.
 */
#include "conference/enter_leave.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "conference/spool.h"
#include "tests/conference/conference_fixture.h"

namespace ziq {
namespace {

// Runs the test body with the door's directory as the current directory.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    if (getcwd(saved_, sizeof saved_) == nullptr) saved_[0] = '\0';
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
  }
  // Declared after the door, this object is destroyed first, so the process has left the directory
  // before the door removes it. An empty saved_ means getcwd failed and there is nowhere to return
  // to.
  ~InDirectory() {
    if (saved_[0] != '\0' && chdir(saved_) != 0) ADD_FAILURE() << "chdir back";
  }

 private:
  char saved_[4096];
};

TEST(LoadPollSettings, ReadsTwoNumbers) {
  struct Case {
    const char* file;
    int16_t mainPoll;
    int16_t chatPoll;
  };
  // Leading blanks and tabs are skipped and words after a blank ignored, so "   7 passes" gives 7.
  // A sign is accepted, the last line needs no line end, and a file that stops after its first
  // line gives 0 for the second number.
  const Case cases[] = {
      {"5\r\n3\r\n", 5, 3},
      {"   7 passes\r\n\t12\r\n", 7, 12},
      {"-4\r\n+9", -4, 9},
      {"32767\r\n0\r\n", 32767, 0},
      {"8\r\n", 8, 0},
  };
  for (const Case& c : cases) {
    test::ConferenceDoor t(2, 1);
    InDirectory here(t.dir);
    test::WriteFileText(t.dir + "/qx_ziq.cfg", c.file);
    LoadPollSettings(t.door);
    EXPECT_EQ(t.door.mainPoll, c.mainPoll) << c.file;
    EXPECT_EQ(t.door.chatPoll, c.chatPoll) << c.file;
  }
}

TEST(LoadPollSettings, AMissingFileIsReportedAndChangesNothing) {
  test::ConferenceDoor t(2, 1);
  InDirectory here(t.dir);
  t.door.mainPoll = 4;
  LoadPollSettings(t.door);
  EXPECT_EQ(t.door.mainPoll, 4);
  EXPECT_NE(t.ScreenText().find("<ERROR: Unable to open TELE.CFG file>"), std::string::npos);
}

TEST(LoadPollSettings, FoundWhateverTheCaseOfItsName) {
  test::ConferenceDoor t(2, 1);
  InDirectory here(t.dir);
  test::WriteFileText(t.dir + "/QX_ZIQ.CFG", "6\r\n1\r\n");
  LoadPollSettings(t.door);
  EXPECT_EQ(t.door.mainPoll, 6);
}

TEST(LoadPollSettings, TextThatIsNoNumberIsARunTimeError) {
  // A blank second line is an error, unlike a file that ends before it. "5x" fails because a
  // letter touches the digits, and 40000 because it exceeds the int16_t limit of 32767.
  for (const char* file : {"fast\r\n2\r\n", "2\r\n\r\n", "5x\r\n1\r\n", "40000\r\n1\r\n"}) {
    test::ConferenceDoor t(2, 1);
    InDirectory here(t.dir);
    test::WriteFileText(t.dir + "/qx_ziq.cfg", file);
    EXPECT_EXIT(LoadPollSettings(t.door), ::testing::ExitedWithCode(106), "") << file;
  }
}

class SummaryTest : public ::testing::Test {
 protected:
  SummaryTest() : t(5, 1) {
    // The caller's own record is on MAIN too, so "Nobody is here" also proves that the summary
    // leaves the caller out.
    t.SetNode(1, "ALICE", 2, "MAIN");
    t.door.ownName = "ALICE";
  }
  std::string Summary() {
    t.ClearScreen();
    ShowChannelSummary(t.door);
    return t.ScreenText();
  }
  test::ConferenceDoor t;
};

TEST_F(SummaryTest, NobodyOneOrSeveral) {
  t.SetNode(2, "BOB", 4, "MAIN");  // not in the conference
  t.SetNode(3, "CAROL", 2, "GAMES");
  // The further line ends show that the rest of the screen stays blank.
  EXPECT_EQ(Summary(),
            "You're in the MAIN channel.\nNobody is here with you.\n"
            "Just enter \"?\" if you need any assistance...\n" +
                std::string(22, '\n'));
  t.SetNode(4, "DAVE", 2, "MAIN");
  std::string one = Summary();
  EXPECT_EQ(one.substr(0, one.find("Just")),
            "You're in the MAIN channel.\nDAVE, is here with you.\n");
  t.SetNode(5, "ERIN", 2, "MAIN");
  std::string two = Summary();
  EXPECT_EQ(two.substr(0, two.find("Just")),
            "You're in the MAIN channel.\nDAVE, ERIN, are here with you.\n");
}

TEST(EnterTeleconference, MarksTheCallerPresentAndAnnouncesTheArrival) {
  test::ConferenceDoor t(3, 1, 60, false);
  // The 24 characters are upper-cased and cut to the 13 a node record holds, giving "A VERY LONG
  // C". BOB is stored under that cut name, so he counts as present and receives the announcement.
  t.door.params.startChannel = "a very long channel name";
  NodeRecord alice, bob;
  alice.SetUserName("ALICE");
  bob.SetUserName("BOB");
  bob.SetStatus(2);
  bob.SetChannel("A VERY LONG C");
  test::WriteNodeFile(t.dir, {alice, bob, NodeRecord{}});
  test::WriteFileText(t.Spool(1), "\\lcOLD\\gy:\\cy left over\\cr\r\n");
  EnterTeleconference(t.door);
  EXPECT_EQ(t.door.currentChannel, "A VERY LONG C");
  EXPECT_EQ(t.door.ownName, "ALICE");
  NodeRecord own = t.Node(1);
  EXPECT_EQ(own.Status(), 2);
  EXPECT_EQ(own.Channel(), "A VERY LONG C");
  EXPECT_FALSE(test::FileExists(t.Spool(1)));
  EXPECT_EQ(test::ReadWholeFile(t.Spool(2)), "\\whALICE\\lg just joined this channel!\\cr\r\n");
  std::string screen = t.ScreenText();
  EXPECT_EQ(screen.rfind("Ziqtalk v2.4\n", 0), 0u) << screen;
  EXPECT_NE(screen.find(std::string(40, '-')), std::string::npos) << screen;
  EXPECT_NE(screen.find("BOB, is here with you."), std::string::npos) << screen;
  EXPECT_EQ(screen.find("ERROR"), std::string::npos) << screen;
}

// Entering anew (after a tele-game) drops lines that reached the spool file
// meanwhile, as the first entry does, but not the rest of a long file the
// door had taken over and not yet shown to its end; a leftover take-over of
// an earlier door is dropped at the first entry.
TEST(EnterTeleconference, KeepsOnlyItsOwnUnfinishedTakeOver) {
  for (bool again : {false, true}) {
    SCOPED_TRACE(again ? "entering again, with a take-over of its own" : "first entry, an earlier door's take-over");
    test::ConferenceDoor t(2, 1, 60, false);
    std::string text;
    // Counting from 100000 keeps each line at 27 bytes, 54000 in all, which must exceed one spool
    // piece so that a single take leaves lines pending.
    for (int i = 0; i < 2000; ++i) text += "\\lcBOB\\gy:\\cy line " + std::to_string(100000 + i) + "\r\n";
    ASSERT_GT(text.size(), kSpoolPieceBytes);
    size_t shown = 0;
    if (again) {
      EnterTeleconference(t.door);
      test::WriteFileText(t.Spool(1), text);
      shown = TakeSpoolLines(t.door).size();
      ASSERT_TRUE(t.door.ownSpool.taken.Pending());
      CloseHostFiles(t.host);  // as before a tele-game
    } else {
      test::WriteFileText(t.Spool(1) + ".own", text);
    }
    test::WriteFileText(t.Spool(1), "\\lcBOB\\gy:\\cy sent meanwhile\r\n");
    EnterTeleconference(t.door);
    EXPECT_FALSE(test::FileExists(t.Spool(1)));
    EXPECT_EQ(test::FileExists(t.Spool(1) + ".own"), again);
    while (t.door.ownSpool.taken.Pending()) shown += TakeSpoolLines(t.door).size();
    // Exactly 2000 shows that the line sent meanwhile was not appended to the kept ones.
    EXPECT_EQ(shown, again ? 2000u : 0u);
    EXPECT_TRUE(TakeSpoolLines(t.door).empty());
  }
}

TEST(EnterTeleconference, NoStartChannelIsMainAndAShortNodeTableIsGrown) {
  test::ConferenceDoor t(4, 4, 60, false);
  // Two records end at byte 256, short of node 4's record at 512. Entry must extend the file to
  // position 0 plus four nodes, 5 * 128 = 640 bytes, before the caller can be marked there.
  test::WriteFileText(t.dir + "/NODES.SL2", std::string(2 * 128, '\0'));
  EnterTeleconference(t.door);
  EXPECT_EQ(t.door.currentChannel, "MAIN");
  EXPECT_EQ(test::ReadWholeFile(t.dir + "/NODES.SL2").size(), 5u * 128);
  EXPECT_EQ(t.Node(4).Channel(), "MAIN");
}

TEST(EnterTeleconference, MissingHostFilesAreReported) {
  test::ConferenceDoor t(2, 1, 60, false);
  unlink((t.dir + "/USER.SL2").c_str());
  EXPECT_EXIT(EnterTeleconference(t.door), ::testing::ExitedWithCode(2), "");
}

TEST(LeaveTeleconference, EmptiesTheChannelKeepsTheStatusAndSaysGoodbye) {
  test::ConferenceDoor t(3, 1);
  t.SetNode(1, "ALICE", 2, "MAIN");
  t.SetNode(2, "BOB", 2, "MAIN");
  t.door.ownName = "ALICE";
  // The child's writes to NODES.SL2 and BOB's spool outlive it, so the parent can check them
  // below.
  EXPECT_EXIT(LeaveTeleconference(t.door), ::testing::ExitedWithCode(0), "");
  NodeRecord own = t.Node(1);
  EXPECT_EQ(own.Status(), 2);
  // Status 2 with an empty channel no longer counts as being in the conference, so clearing the
  // channel is enough.
  EXPECT_EQ(own.Channel(), "");
  EXPECT_EQ(own.UserName(), "ALICE");
  EXPECT_EQ(test::ReadWholeFile(t.Spool(2)), "\\whALICE\\lg just left teleconference!\\cr\r\n");
}

}  // namespace
}  // namespace ziq
