/*
 * Checks the clock text, the channel argument, the time panel and the RIP user picker. The time
 * tests set the logon, door start and current times by hand, so the results do not depend on the
 * real clock. The picker tests queue all answers beforehand through Pick and then count the panel
 * openings and closings in the bytes sent. The text form is looked for on the local screen and the
 * RIP form in what went to the caller only.
 */
#include "commands/info.h"

#include <gtest/gtest.h>

#include "commands/channels.h"
#include "tests/commands/door_fixture.h"

namespace ziq {
namespace {

using test::TestDoor;

size_t Count(const std::string& haystack, std::string_view needle) {
  size_t n = 0;
  // The search moves on by one character after a match, so overlapping matches count too: aa is
  // found twice in aaa.
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

TEST(ClockTextTest, TwelveHourClock) {
  struct Case {
    uint8_t hour, minute;
    const char* text;
  } cases[] = {
      {12, 7, "12:07 am"}, {0, 7, "0:07 am"}, {23, 59, "11:59 pm"},
      {9, 5, "9:05 am"},   {15, 30, "3:30 pm"}, {13, 0, "1:00 pm"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClockText({c.hour, c.minute}), c.text);
}

TEST(ChannelArgumentTest, EightCharactersAfterTheCommandWord) {
  struct Case {
    const char* line;
    const char* argument;
  } cases[] = {
      {"/CHN sports", "sports"},          {"/CHN abcdefghijkl", "abcdefgh"},
      {"/CHNsports", "sports"},           {"/CHNabcdefghijkl", "abcdefgh"},
      {"/CHN", ""},                       {"/CHN ", ""},
      {"/chn   x  ", "x"},                {"/CHN  abcdefghij", "abcdefg"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChannelArgument(c.line), c.argument) << c.line;
}

class TimeInfoTest : public ::testing::Test {
 protected:
  TimeInfoTest() : t({"--nodes", "2", "--user", "1=ALICE"}, 1) {}
  TestDoor t;
};

TEST_F(TimeInfoTest, TextFormCountsOverMidnight) {
  t.host.config.SetLogon(23, 50);
  t.host.config.SetMinutesLeft(30);
  t.host.config.SetUnlimited(false);
  // The two spans start at different times. From the logon at 23:50 to 0:10 is 20 minutes elapsed;
  // from the door start at 23:55 it is 15, and 30 - 15 leaves 15 minutes.
  t.door.doorStartTime = {23, 55};
  t.clock.now = {0, 10};
  ShowTimeInfo(t.door);
  std::string screen = t.ScreenText();
  EXPECT_NE(screen.find(" Time Information\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("   Current Time : 0:10 am\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("   Logged on at : 11:50 pm\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("   Elapsed Time : 20 minutes\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("   Time Left    : 15 minutes\n"), std::string::npos) << screen;
  EXPECT_EQ(t.door.currentLine, kNoCommand);
  // The fake terminal does not mirror the console, so the text form leaves nothing here; only
  // ServiceOutput would.
  EXPECT_EQ(t.fake.caller.sent, "");
}

TEST_F(TimeInfoTest, RipFormWaitsForOneKeyAndShowsUnlimited) {
  t.door.ripMode = true;
  t.host.config.SetLogon(12, 7);
  t.host.config.SetUnlimited(true);
  t.door.doorStartTime = {12, 7};
  t.clock.now = {12, 9};
  // Enter answers the panel, and the z must still be waiting afterwards, which shows that one key
  // and no more was taken.
  t.fake.caller.keys = "\rz";
  ShowTimeInfo(t.door);
  const std::string& sent = t.fake.caller.sent;
  EXPECT_NE(sent.find("!|1U5Q32C73M0000<>Current Time 12:09 am<>\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("!|1U5Q3MC7460000<>Logged On At 12:07 am<>\r\n"), std::string::npos);
  EXPECT_NE(sent.find("!|1U5Q46C74Q0000<>Elapsed Time 2 mins<>\r\n"), std::string::npos);
  EXPECT_NE(sent.find("!|1U5Q4QC75A0000<>Time Left Unlimited mins<>\r\n"), std::string::npos);
  EXPECT_NE(sent.find("!|1UAA6EC36Q2900<>Quit<>q`m|#|#|#\r\n!|1K|1P5H1E000\r\n"), std::string::npos);
  EXPECT_EQ(t.ScreenText().find("Time"), std::string::npos) << "RIP text reached the local screen";
  ASSERT_TRUE(KeyPressed(t.fake.term));
  EXPECT_EQ(ReadKey(t.fake.term), 'z');
}

// Nine users; ALICE is the caller on node 1.
class PickUserTest : public ::testing::Test {
 protected:
  PickUserTest()
      : t({"--nodes", "10", "--user", "1=ALICE", "--user", "2=BOB", "--user", "3=CAROL", "--user", "4=DAVE",
           "--user", "5=ERIN", "--user", "6=FRANK", "--user", "7=GRACE", "--user", "8=HEIDI", "--user",
           "9=IVAN"},
          1) {
    t.door.ripMode = true;
  }
  std::string Pick(const std::string& keys, bool sameChannel = false) {
    t.fake.caller.keys = keys;
    // Clearing the record makes the counts of drawn and closed pages cover this one call.
    t.fake.caller.sent.clear();
    return PickUser(t.door, sameChannel);
  }
  TestDoor t;
};

TEST_F(PickUserTest, AnswersAndPaging) {
  struct Case {
    const char* keys;
    const char* chosen;
    size_t pagesDrawn;
  } cases[] = {
      {"1\r", "ALICE", 1},           // the caller himself is offered too
      {"3\r", "CAROL", 1},
      {"9\r", "IVAN", 1},            // 9 names the ninth entry of the whole list
      {"N\r1\r", "IVAN", 2},
      {"N\r9\r", "IVAN", 2},
      {"N\r2\r1\r", "IVAN", 3},      // an empty cell redraws the page
      {"N\rP\r2\r", "BOB", 3},
      {"P\r2\r", "BOB", 2},          // no previous page: P redraws
      {"x\r\r\rq\r", "X", 3},        // other answers redraw; q is upper-cased
      {"Q\r", "X", 1},
      {"0\r5\r", "ERIN", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(Pick(c.keys), c.chosen);
    const std::string& sent = t.fake.caller.sent;
    EXPECT_EQ(Count(sent, "!|1C5H1ECG730\r\n"), c.pagesDrawn) << sent;
    EXPECT_EQ(Count(sent, "!|1K|1P5H1E000\r\n"), c.pagesDrawn);  // every page is closed again
    EXPECT_TRUE(sent.ends_with("!|1M0CG28HHB8U1000000/exi`m|#|#|#\r\n"));
    EXPECT_EQ(t.door.currentLine, kNoCommand);
  }
}

TEST_F(PickUserTest, PagesShowEightCellsAndTheButtonsThatLeadSomewhere) {
  Pick("N\rQ\r");
  const std::string& sent = t.fake.caller.sent;
  // The output begins with the header of page one, so a search from position 1 passes over it and
  // stops at page two.
  size_t second = sent.find("!|1C5H1ECG730", 1);
  ASSERT_NE(second, std::string::npos);
  std::string first = sent.substr(0, second), next = sent.substr(second);
  EXPECT_NE(first.find("<>1. ALICE                   <>1`M"), std::string::npos) << first;
  EXPECT_NE(first.find("<>8. HEIDI                   <>8`m"), std::string::npos);
  EXPECT_EQ(first.find("IVAN"), std::string::npos);
  EXPECT_EQ(Count(first, "<>Next<>n`m"), 1u);  // one entry lies beyond the first page
  EXPECT_EQ(Count(first, "<>Previous<>"), 0u);
  EXPECT_NE(next.find("<>1. IVAN                    <>1`M"), std::string::npos) << next;
  EXPECT_EQ(Count(next, "<>Next<>"), 0u);
  EXPECT_EQ(Count(next, "<>Previous<>p`m"), 1u);
}

TEST_F(PickUserTest, SameChannelFilterAndShortNames) {
  t.SetNode(2, "BOB", 2, "MAIN");
  t.SetNode(3, "CAROL", 2, "SPORTS");
  t.SetNode(4, "D", 2, "MAIN");  // a name needs two characters
  t.SetNode(5, "ERIN", 0, "MAIN");  // the status is not looked at
  t.SetNode(1, "ALICE", 2, "MAIN");
  for (int16_t n = 6; n <= 9; ++n) t.SetNode(n, "X" + std::to_string(n), 0, "");
  // Left on MAIN with a long enough name are ALICE, BOB and ERIN, numbered in node order, so 3 is
  // ERIN although she sits on node 5.
  EXPECT_EQ(Pick("3\r", true), "ERIN");
  EXPECT_EQ(Pick("2\r", true), "BOB");
  EXPECT_EQ(Count(t.fake.caller.sent, "<>Next<>"), 0u);
  EXPECT_EQ(Pick("4\rQ\r", true), "X");  // there is no fourth entry
}

TEST_F(PickUserTest, LostCallerQuits) {
  // With the caller gone and no key left, ReadKey returns Enter at once. A picker that merely
  // redrew after an empty answer would never end, so it has to give X, the same as for Q.
  t.fake.caller.connected = false;
  EXPECT_EQ(Pick(""), "X");
}

}  // namespace
}  // namespace ziq
