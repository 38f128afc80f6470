#include "conference/main_loop.h"

#include <gtest/gtest.h>

#include "tests/conference/conference_fixture.h"

namespace ziq {
namespace {

TEST(CheckTimeLimit, WarnsOncePerMinuteThenEndsTheTime) {
  test::ConferenceDoor t(2, 1, 3);
  t.door.doorStartTime = {12, 0};
  struct Step {
    HourMinute now;
    bool up;
    const char* warning;  // the warning row, "" for none
  };
  const Step steps[] = {
      {{12, 0}, false, "*** 3 minutes left ***"},
      {{12, 0}, false, ""},
      {{12, 1}, false, "*** 2 minutes left ***"},
      {{12, 2}, false, "*** 1 minute left ***"},
      {{12, 2}, false, ""},
      {{12, 3}, true, "*** 0 minute left ***"},
      {{12, 3}, true, ""},
  };
  for (const Step& s : steps) {
    t.clock.now = s.now;
    t.ClearScreen();
    EXPECT_EQ(CheckTimeLimit(t.door), s.up) << int(s.now.minute);
    std::string screen = t.ScreenText();
    if (*s.warning != '\0') {
      EXPECT_NE(screen.find(std::string("\n") + s.warning + "\n:"), std::string::npos) << screen;
    } else {
      EXPECT_EQ(screen.find("left"), std::string::npos) << screen;
    }
    EXPECT_EQ(screen.find("Time Limit Reached!") != std::string::npos, s.up) << screen;
  }
}

TEST(CheckTimeLimit, CountsAcrossMidnightAndShowsANegativeCountBare) {
  test::ConferenceDoor t(2, 1, 10);
  t.door.doorStartTime = {23, 55};
  t.clock.now = {0, 6};  // 11 minutes later
  EXPECT_TRUE(CheckTimeLimit(t.door));
  std::string screen = t.ScreenText();
  EXPECT_NE(screen.find("*** -1\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("*** Time Limit Reached! ***"), std::string::npos) << screen;
}

TEST(CheckTimeLimit, UnlimitedTimeNeverWarnsOrEnds) {
  test::ConferenceDoor t(2, 1, 0);
  t.host.config.SetUnlimited(true);
  t.door.doorStartTime = {12, 0};
  t.clock.now = {15, 0};
  EXPECT_FALSE(CheckTimeLimit(t.door));
  EXPECT_EQ(t.ScreenText().find_first_not_of('\n'), std::string::npos);
}

TEST(CheckTimeLimit, NothingAtEntryEndsWithoutAWarning) {
  test::ConferenceDoor t(2, 1, 0);
  t.door.doorStartTime = {12, 0};
  EXPECT_TRUE(CheckTimeLimit(t.door));
  std::string screen = t.ScreenText();
  EXPECT_EQ(screen.find("left"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Time Limit Reached!"), std::string::npos) << screen;
}

std::string lastRun;
void RunWho(Door& d) {
  lastRun = "/WHO";
  d.currentLine = kNoCommand;
}
void RunTim(Door& d) {
  lastRun = "/TIM";
  d.currentLine = kNoCommand;
}

TEST(DispatchCommand, MatchesTheFirstFourCharactersUpperCased) {
  const CommandEntry entries[] = {{"/WHO", RunWho}, {"/TIM", RunTim}};
  DoorServices services;
  services.commands = entries;
  test::ConferenceDoor t(2, 1);
  t.door.services = &services;
  struct Case {
    const char* line;
    const char* runs;  // "" for none: the line stays for the broadcast
  };
  const Case cases[] = {
      {"/WHO", "/WHO"}, {"/who", "/WHO"}, {"/whoever", "/WHO"}, {"/Tim", "/TIM"},
      {"/TIMX", "/TIM"}, {"/TI", ""},     {" /WHO", ""},        {"WHO", ""},
      {"/XYZ hi", ""},  {"", ""},         {"?", ""},
  };
  for (const Case& c : cases) {
    lastRun.clear();
    t.door.currentLine = c.line;
    DispatchCommand(t.door);
    EXPECT_EQ(lastRun, c.runs) << c.line;
    EXPECT_EQ(t.door.currentLine, *c.runs == '\0' ? std::string(c.line) : std::string(kNoCommand))
        << c.line;
  }
}

TEST(DispatchCommand, NoServicesRunsNothing) {
  test::ConferenceDoor t(2, 1);
  t.door.currentLine = "/WHO";
  DispatchCommand(t.door);
  EXPECT_EQ(t.door.currentLine, "/WHO");
}

TEST(TakeCommandArgument, RestFromTheFifthCharacterUpperCasedAndTrimmed) {
  test::ConferenceDoor t(2, 1);
  const std::pair<const char*, const char*> cases[] = {
      {"/pag  bob  ", "BOB"}, {"/PAG", ""}, {"/chngames", "GAMES"}, {"/act hug Bob", "HUG BOB"},
  };
  for (const auto& [line, argument] : cases) {
    t.door.currentLine = line;
    EXPECT_EQ(TakeCommandArgument(t.door), argument) << line;
    EXPECT_EQ(t.door.currentLine, kNoCommand);
  }
}

TEST(ReadInputLine, EditsAndLimits) {
  struct Case {
    std::string keys;
    int16_t maxLen;
    std::string line;
  };
  const Case cases[] = {
      {"ab\bc\r", 30, "ac"},
      {"\b\bx\r", 30, "x"},         // a backspace on an empty line does nothing
      {"abcd\r", 2, "abc"},         // the limit admits one more
      {"a\tb\x01\r", 30, "a\tb\x01"},  // control keys are taken as typed
      {"a\nb\r", 30, "ab"},          // but a line holds no line end
      // Cursor and function keys, and the lone NUL of Ctrl-@, are dropped whole
      // and count for nothing.
      {"x\x1b[D\x1b[Aw\x1bOP\x1b[3~\r", 30, "xw"},
      {"x\x1b[D\x1b[A\x1b[C\x1b[Byz\r", 1, "xy"},
      {std::string("a\0b\r", 4), 30, "ab"},
  };
  for (const Case& c : cases) {
    test::ConferenceDoor t(2, 1);
    t.caller.keys = c.keys;
    EXPECT_EQ(ReadInputLine(t.door, c.maxLen, false), c.line) << testing::PrintToString(c.keys);
  }
}

TEST(ReadInputLine, BackspaceAtTheStartOfARowErasesTheEndOfThePreviousOne) {
  test::ConferenceDoor t(2, 1);
  t.ClearScreen();
  t.caller.keys = std::string(80, 'a') + "\b\r";
  EXPECT_EQ(ReadInputLine(t.door, 225, false), std::string(79, 'a'));
  EXPECT_EQ(t.term.console.CellAt(79, 1).ch, 'a');
  EXPECT_EQ(t.term.console.CellAt(80, 1).ch, ' ');
}

TEST(ReadInputLine, PollsTheSpoolWhileNothingIsTyped) {
  test::ConferenceDoor t(2, 1);
  t.door.doorStartTime = {12, 0};
  t.door.mainPoll = 2;
  test::WriteFileText(t.Spool(1), "\\lcBOB\\gy:\\cy hello\\cr\r\n");
  t.caller.quietReads = 20;
  t.caller.keys = "hi\r";
  EXPECT_EQ(ReadInputLine(t.door, 225, true), "hi");
  EXPECT_NE(t.ScreenText().find("BOB: hello"), std::string::npos) << t.ScreenText();
  EXPECT_FALSE(test::FileExists(t.Spool(1)));
}

// A caller who types one key, stops for a while in the middle of the line,
// then goes on: keys are read one at a time, the first followed by idle passes.
class PausingCaller : public test::QueuedCaller {
 public:
  size_t ReadAvailable(uint8_t* buffer, size_t size) override {
    size_t n = QueuedCaller::ReadAvailable(buffer, size > 0 ? 1 : 0);
    if (n == 1 && !paused) {
      paused = true;
      quietReads = 50;
    }
    return n;
  }
  bool paused = false;
};

// A line that arrives while the caller is typing waits in the spool, so it
// never breaks into the half-typed line.
TEST(ReadInputLine, IncomingLinesWaitWhileTheCallerIsTyping) {
  test::ConferenceDoor t(2, 1);
  t.door.doorStartTime = {12, 0};
  t.door.mainPoll = 0;  // idle, the spool would be read at every pass
  t.ClearScreen();
  test::WriteFileText(t.Spool(1), "\\lcBOB\\gy:\\cy hello\\cr\r\n");
  PausingCaller caller;
  caller.keys = "hi\r";
  test::ConnectCaller(t.term, caller, t.clock, nullptr);
  std::string line = ReadInputLine(t.door, 225, true);
  test::ConnectCaller(t.term, t.caller, t.clock, nullptr);
  EXPECT_EQ(line, "hi");
  EXPECT_EQ(caller.quietReads, 0);  // the pause was sat out
  EXPECT_EQ(t.ScreenText().find("BOB"), std::string::npos) << t.ScreenText();
  EXPECT_TRUE(test::FileExists(t.Spool(1)));
}

// The idle passes up to the next poll of the spool are one wait, which the
// fake caller ends at once: each such wait counts as one pass, so the waits
// ask for 5, 4, 3, 2 and 1 slices, then the spool is read, then 4, 3, 2, 1.
TEST(ReadInputLine, TheIdlePassesUpToAPollAreOneWait) {
  test::ConferenceDoor t(2, 1);
  t.door.doorStartTime = {12, 0};
  t.door.mainPoll = 4;
  t.term.sliceMillis = 10;
  test::WriteFileText(t.Spool(1), "\\lcBOB\\gy:\\cy hello\\cr\r\n");
  t.caller.quietReads = 40;
  t.caller.keys = "\r";
  EXPECT_EQ(ReadInputLine(t.door, 225, true), "");
  EXPECT_NE(t.ScreenText().find("BOB: hello"), std::string::npos) << t.ScreenText();
  std::vector<int> first(t.caller.waitTimeouts.begin(),
                         t.caller.waitTimeouts.begin() + std::min<size_t>(9, t.caller.waitTimeouts.size()));
  EXPECT_EQ(first, (std::vector<int>{50, 40, 30, 20, 10, 40, 30, 20, 10}));
}

// A MAINPOLL of 0 or less reads the spool at every pass, yet each pass still
// waits a slice: between the first and the last of the caller's quiet reads
// every poll is followed by a wait, never by the next poll at once.
TEST(ReadInputLine, PollingAtEveryPassStillWaitsBetweenPolls) {
  for (int mainPoll : {0, -5}) {
    test::ConferenceDoor t(2, 1);
    t.door.doorStartTime = {12, 0};
    t.door.mainPoll = static_cast<int16_t>(mainPoll);
    t.caller.quietReads = 30;
    t.caller.keys = "\r";
    EXPECT_EQ(ReadInputLine(t.door, 225, true), "") << mainPoll;
    EXPECT_GE(t.caller.waits, 10) << mainPoll;
  }
}

// Once typing has begun, and at a prompt that never polls, no poll is due: a
// wait lasts until the next key, about a second at a time.
TEST(ReadInputLine, WithoutAPollDueTheWaitLastsUntilAKey) {
  for (bool poll : {true, false}) {
    test::ConferenceDoor t(2, 1);
    t.door.doorStartTime = {12, 0};
    t.door.mainPoll = 4;
    PausingCaller caller;
    caller.keys = "xy\r";
    test::ConnectCaller(t.term, caller, t.clock, nullptr);
    t.term.sliceMillis = 10;
    std::string line = ReadInputLine(t.door, 225, poll);
    test::ConnectCaller(t.term, t.caller, t.clock, nullptr);
    EXPECT_EQ(line, "xy") << poll;
    ASSERT_FALSE(caller.waitTimeouts.empty()) << poll;
    for (int timeout : caller.waitTimeouts) EXPECT_EQ(timeout, 180) << poll;
  }
}

// Keys typed ahead are echoed together in one write; a flood of them still
// reaches the caller in writes of bounded size.
TEST(ReadInputLine, TypedAheadKeysAreEchoedInOneWrite) {
  test::ConferenceDoor t(2, 1);
  t.term.console.Attach(&t.caller, Charset::Cp437);
  t.term.console.Flush();
  t.caller.writes.clear();
  t.caller.keys = "hello world\r";
  EXPECT_EQ(ReadInputLine(t.door, 225, false), "hello world");
  t.term.console.Flush();
  ASSERT_EQ(t.caller.writes.size(), 1u);
  EXPECT_NE(t.caller.writes[0].find("hello world"), std::string::npos);

  t.caller.writes.clear();
  t.caller.keys.clear();
  for (int i = 0; i < 5000; ++i) t.caller.keys += "a\b";
  t.caller.keys += "\r";
  EXPECT_EQ(ReadInputLine(t.door, 225, false), "");
  t.term.console.Flush();
  EXPECT_GE(t.caller.writes.size(), 4u);
  for (const std::string& w : t.caller.writes) EXPECT_LE(w.size(), 4200u);
}

TEST(ReadInputLine, ALostCallerLeavesTheTeleconference) {
  test::ConferenceDoor t(2, 1);
  t.SetNode(1, "ALICE", 2, "MAIN");
  t.caller.connected = false;
  EXPECT_EXIT(ReadInputLine(t.door, 225, true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ziq
