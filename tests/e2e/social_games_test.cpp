// A tele-game run from the door: the game gets the door's parameters and the
// caller's connection, and the caller enters the teleconference again.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Notes its arguments, tells whether the terminal is in line mode and talks
// with the caller.
constexpr const char* kGameScript =
    "#!/bin/sh\n"
    "echo \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
    "if stty -a | tr ' ;' '\\n\\n' | grep -qx icanon; then echo GAME SEES LINE MODE;"
    " else echo GAME SEES RAW MODE; fi\n"
    "printf 'GAME ASKS: '\n"
    "read answer\n"
    "echo \"GAME GOT $answer\"\n";

// Waits until the caller interrupts it.
constexpr const char* kInterruptScript =
    "#!/bin/sh\n"
    "trap 'echo GAME INTERRUPTED; exit 0' INT\n"
    "echo GAME WAITS\n"
    "while :; do sleep 0.1; done\n";

size_t OpenDescriptors(pid_t pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++n;
  }
  return n;
}

TEST(SocialGames, GameGetsDoorParametersAndCallerComesBack) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--user", "2=BOB"});
  const std::string script = bbs.DoorDir() + "/record_game.sh";
  WriteFile(script, kGameScript);
  chmod(script.c_str(), 0755);
  const std::string waiter = bbs.DoorDir() + "/wait_game.sh";
  WriteFile(waiter, kInterruptScript);
  chmod(waiter.c_str(), 0755);
  WriteFile(bbs.DoorDir() + "/telegame.cfg",
            "Record Game\r\n" + script + "\r\ninternal\r\n"
            "Broken Game\r\n" + bbs.DoorDir() + "/no_such_game\r\nINTERNAL\r\n"
            "Waiting Game\r\n" + waiter + "\r\n\r\n");

  DoorProcess bob(bbs, 2, "MAIN");
  ASSERT_TRUE(bob.WaitFor("here with you."));
  DoorProcess alice(bbs, 1, "main");
  ASSERT_TRUE(alice.WaitFor("here with you."));
  ASSERT_TRUE(bob.WaitForCount(" just joined this channel!", 1));

  alice.Type("/gam list\r");
  ASSERT_TRUE(alice.WaitFor("=========="));
  EXPECT_TRUE(alice.WaitFor("Broken Game"));
  EXPECT_TRUE(alice.Screen().Contains("Record Game"));
  alice.Type("/gam chess\r");
  EXPECT_TRUE(alice.WaitFor("<type /GAM LIST to list Tele-Games>"));

  alice.Type("/chn side\r");
  ASSERT_TRUE(alice.WaitFor("You're in the SIDE channel."));
  const size_t descriptorsBefore = OpenDescriptors(alice.Pid());
  alice.Type("/gam record GAME\r");
  ASSERT_TRUE(alice.WaitFor("GAME ASKS:"));
  EXPECT_TRUE(alice.Screen().Contains("GAME SEES LINE MODE"));
  alice.Type("yes\r");
  // The door clears the screen as soon as the game ends, so the game's last
  // line is looked for in what arrived rather than on the screen.
  EXPECT_TRUE(alice.WaitForCount("GAME GOT yes", 1));
  EXPECT_EQ(ReadFile(bbs.DoorDir() + "/args.txt"), bbs.SpoolDir() + " main " + bbs.NodeDir(1) + "\n");

  // Back on the start channel, announced again.
  EXPECT_TRUE(alice.WaitForCount("Ziqtalk v2.4", 2));
  EXPECT_TRUE(alice.WaitForCount("You're in the MAIN channel.", 2));
  EXPECT_TRUE(bob.WaitForCount(" just joined this channel!", 2));
  alice.Pump(200);
  alice.Type("after the game\r");
  EXPECT_TRUE(bob.WaitFor("ALICE: after the game"));

  // A program that cannot be started ends like a game.
  alice.Type("/gam broken game\r");
  EXPECT_TRUE(alice.WaitForCount("Ziqtalk v2.4", 3));
  EXPECT_TRUE(bob.WaitForCount(" just joined this channel!", 3));

  // The interrupt key ends the game, not the caller's visit.
  alice.Pump(200);
  alice.Type("/gam waiting game\r");
  ASSERT_TRUE(alice.WaitFor("GAME WAITS"));
  alice.Type("\x03");
  EXPECT_TRUE(alice.WaitForCount("GAME INTERRUPTED", 1));  // the screen is cleared right after
  EXPECT_TRUE(alice.WaitForCount("Ziqtalk v2.4", 4));
  EXPECT_TRUE(bob.WaitForCount(" just joined this channel!", 4));
  alice.Pump(200);
  alice.Type("still here\r");
  EXPECT_TRUE(bob.WaitFor("ALICE: still here"));
  EXPECT_FALSE(bob.Screen().Contains("just left teleconference!"));
  EXPECT_EQ(OpenDescriptors(alice.Pid()), descriptorsBefore);  // nothing left open by three games

  for (DoorProcess* p : {&alice, &bob}) {
    p->Type("/exi\r");
    EXPECT_EQ(p->WaitExit(), 0);
  }
}

}  // namespace
}  // namespace ziq::test
