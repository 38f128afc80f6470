// A caller who hangs up at any prompt of the door: the door leaves the
// regular way (exit code 0, departure announced, channel emptied) and leaves
// no process behind. The time from the hang-up to the door's end is printed.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ostream>

#include <gtest/gtest.h>

#include "tests/stress/stress_support.h"
#include "tests/support/occurrences.h"

namespace ziq::test {
namespace {

struct Step {
  std::string keys;
  std::string waitFor;  // text the door shows next, on the screen
  bool newOutput = false;  // waitFor is looked for in the output that follows the keys (RIP)
};

struct HangUpCase {
  std::string name;
  int node;  // 2: BOB with a text terminal, 3: CAROL with a RIP terminal
  std::vector<Step> steps;
};

std::string Printable(const testing::TestParamInfo<HangUpCase>& info) { return info.param.name; }
void PrintTo(const HangUpCase& c, std::ostream* out) { *out << c.name; }

class HangUp : public testing::TestWithParam<HangUpCase> {};

bool WaitInNewOutput(DoorProcess& door, size_t from, const std::string& text) {
  for (int tries = 0; tries < 200; ++tries) {
    if (door.Transcript().find(text, from) != std::string::npos) return true;
    door.Pump(50);
  }
  return false;
}

TEST_P(HangUp, TheDoorLeavesTheRegularWay) {
  const HangUpCase& c = GetParam();
  TestBbs bbs({"--nodes", "3", "--user", "1=ALICE", "--user", "2=BOB", "--user", "3=CAROL",
               "--rip", "3"});
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  DoorProcess caller(bbs, c.node);
  ASSERT_TRUE(caller.WaitFor("here with you.") || caller.WaitFor("assistance"));
  const std::string name = c.node == 2 ? "BOB" : "CAROL";
  ASSERT_TRUE(alice.WaitFor(name + " just joined this channel!"));
  for (const Step& step : c.steps) {
    size_t from = caller.Transcript().size();
    if (step.keys == "<alice accepts>") {
      ASSERT_TRUE(alice.WaitFor("Type /CHT " + name + " to accept."));
      alice.Type("/cht " + name + "\r");
      ASSERT_TRUE(alice.WaitFor("Private chat mode engaged"));
    } else {
      caller.Type(step.keys);
    }
    if (step.waitFor.empty()) continue;
    if (step.newOutput) {
      ASSERT_TRUE(WaitInNewOutput(caller, from, step.waitFor)) << step.waitFor;
    } else {
      ASSERT_TRUE(caller.WaitFor(step.waitFor)) << step.waitFor;
    }
  }
  caller.Pump(200);  // the door is waiting at the prompt now

  const pid_t pid = caller.Pid();
  const size_t aliceFrom = alice.Transcript().size();
  auto hungUp = std::chrono::steady_clock::now();
  caller.HangUp();
  EXPECT_EQ(caller.WaitExit(10000), 0);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - hungUp).count();
  std::printf("hang-up %s: the door ended %lld ms after the hang-up\n", c.name.c_str(),
              static_cast<long long>(millis));
  RecordProperty("millis", static_cast<int>(millis));

  if (c.name == "PrivateChat") {
    // The partner is told by the exit line and goes back to the channel; the
    // departure goes to the channel the caller came from.
    for (int tries = 0; tries < 100 && NodeOf(bbs, 1).Channel() != "MAIN"; ++tries) alice.Pump(100);
    EXPECT_EQ(NodeOf(bbs, 1).Channel(), "MAIN");
  } else {
    EXPECT_TRUE(alice.WaitFor(name + " just left teleconference!"));
    // Nothing is sent in the name of a caller who is gone but the departure
    // (an unanswered question is no answer). A game's end brings its caller
    // back first, as after every game, so his return is announced too.
    alice.Pump(300);
    const size_t expected = c.name == "TeleGameRunning" ? 2 : 1;
    EXPECT_EQ(Occurrences(alice.Transcript().substr(aliceFrom), name), expected)
        << alice.Transcript().substr(aliceFrom);
  }
  EXPECT_EQ(NodeOf(bbs, c.node).Channel(), "");
  // The door led its own session: nothing of it may still run.
  for (int tries = 0; tries < 100 && kill(-pid, 0) == 0; ++tries) usleep(20000);
  EXPECT_TRUE(kill(-pid, 0) != 0 && errno == ESRCH) << "a process of the door's session still runs";
}

const std::vector<HangUpCase> kCases = {
    {"ChatPrompt", 2, {}},
    {"HalfTypedLine", 2, {{"half a li", "half a li"}}},
    {"PageTarget", 2, {{"/pag\r", "PAGE WHO"}}},
    {"PageMessage", 2, {{"/pag alice\r", "Enter message to be sent to"}}},
    {"WhisperTarget", 2, {{"/whi\r", "WHISPER TO WHO"}}},
    {"WhisperMessage", 2, {{"/whi alice\r", "", false}}},
    {"DirectTarget", 2, {{"/dir\r", "Direct Message to Who"}}},
    {"ChannelQuestion", 2, {{"/chn\r", "SELECT CHANNEL"}}},
    {"IgnoreTarget", 2, {{"/ign\r", "IGNORE/UN-IGNORE WHO"}}},
    {"ChatTarget", 2, {{"/cht\r", "CHAT WITH WHO"}}},
    {"RegistryName", 2, {{"/reg\r", "your own name to edit your registry"}}},
    {"RegistryQuestion", 2, {{"/reg bob\r", "Please answer the following questions"}}},
    {"RegistrySaveQuestion", 2, {{"/reg bob\r", "Please answer the following questions"},
                                 {"home\rwork\rplay\rpc\rnothing\r", "to save or"}}},
    {"HelpMenu", 2, {{"/hlp\r", "of help file, or"}}},
    {"HelpFileShown", 2, {{"/hlp\r", "of help file, or"}, {"1\r", "<press any key>"}}},
    {"PrivateChat", 2, {{"/cht alice\r", "has been notified"}, {"<alice accepts>", ""},
                        {"", "Private chat mode engaged"}}},
    {"TeleGameRunning", 2, {{"/gam dice roll\r", "Press Enter to go back"}}},
    {"RipUserPicker", 3, {{"/pag\r", "<>", true}}},
    {"RipActionPicker", 3, {{"/act\r", "1. HUG", true}}},
    {"RipYesNo", 3, {{"/act\r", "1. HUG", true}, {"1\r", "Direct this action to a user?", true}}},
    {"RipGamePicker", 3, {{"/gam\r", "1. Dice Roll", true}}},
    {"RipHelpMenu", 3, {{"/hlp\r", "<>", true}}},
    {"RipRegistryPicture", 3, {{"/reg carol\r", "Use This Picture?", true}}},
};

INSTANTIATE_TEST_SUITE_P(Prompts, HangUp, testing::ValuesIn(kCases), Printable);

}  // namespace
}  // namespace ziq::test
