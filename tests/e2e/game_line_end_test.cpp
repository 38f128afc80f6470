// A caller's telnet Enter is CR NUL (or CR LF). When a tele-game reads the CR,
// the rest of the pair must not reach the caller's next line in the door.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

// Alice plays a small shell game twice, once with each form of Enter, while Bob stays on the
// channel as the witness. After each game she types a line, and Bob must receive it directly
// behind "ALICE: ", with no leftover byte in between.
constexpr const char* kAskingGame =
    "#!/bin/sh\n"
    "printf 'GAME ASKS: '\n"
    "read answer\n"
    "echo \"GAME GOT $answer\"\n";

TEST(GameLineEnd, TheRestOfTheCallersEnterStaysOutOfTheNextLine) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--user", "2=BOB"});
  const std::string script = bbs.DoorDir() + "/ask_game.sh";
  {
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out << kAskingGame;
  }
  chmod(script.c_str(), 0755);
  {
    std::ofstream out(bbs.DoorDir() + "/telegame.cfg", std::ios::binary | std::ios::trunc);
    out << "Ask\r\n" << script << "\r\nINTERNAL\r\n";
  }

  DoorProcess bob(bbs, 2, "MAIN");
  ASSERT_TRUE(bob.WaitFor("here with you."));
  DoorProcess alice(bbs, 1, "MAIN");
  ASSERT_TRUE(alice.WaitFor("here with you."));

  const struct {
    // The length is given because a NUL would otherwise end the string after the CR.
    std::string_view enter;
    std::string_view line;
  } cases[] = {{std::string_view("\r\0", 2), "after cr nul"}, {"\r\n", "after cr lf"}};
  int games = 0;
  for (const auto& c : cases) {
    ++games;
    alice.Type(std::string("/gam ask") + std::string(c.enter));
    ASSERT_TRUE(alice.WaitForCount("GAME ASKS:", games));
    alice.Type(std::string("yes") + std::string(c.enter));
    ASSERT_TRUE(alice.WaitForCount("GAME GOT yes", games));
    // Alice is announced once when she enters and again after each game, so Bob has seen 2 joins
    // after the first game and 3 after the second. Waiting for this ensures she is back before she
    // types.
    ASSERT_TRUE(bob.WaitForCount(" just joined this channel!", games + 1));
    alice.Pump(200);
    alice.Type(std::string(c.line) + "\r");
    EXPECT_TRUE(bob.WaitFor("ALICE: " + std::string(c.line))) << "after " << games << " games";
  }

  for (DoorProcess* p : {&alice, &bob}) {
    p->Type("/exi\r");
    EXPECT_EQ(p->WaitExit(), 0);
  }
}

}  // namespace
}  // namespace ziq::test
