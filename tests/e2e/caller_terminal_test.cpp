// Callers on today's terminals, across real door processes: windows of any
// size and their resizes, UTF-8 typing, cursor keys at the chat prompt.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

constexpr int kAreaRows = 25;

TestBbs ThreeUsers() {
  return TestBbs({"--nodes", "3", "--user", "1=ALICE", "--user", "2=BOB", "--user", "3=CAROL"});
}

std::string Numbered(int n) { return "line " + std::string(n < 10 ? "0" : "") + std::to_string(n); }

// The sized caller's window shows the door's area as the reference caller's
// 80x25 window does (the lower rows on a window of fewer rows), and nothing
// below it.
::testing::AssertionResult SameArea(DoorProcess& sized, DoorProcess& reference) {
  const VtermScreen& s = sized.Screen();
  const VtermScreen& r = reference.Screen();
  const int hidden = std::max(0, kAreaRows - s.Rows());
  for (int row = hidden + 1; row <= kAreaRows; ++row) {
    if (s.Row(row - hidden) != r.Row(row)) {
      return ::testing::AssertionFailure() << "area row " << row << " differs:\n"
                                           << s.Text() << "\n--- the 80x25 caller sees:\n" << r.Text();
    }
  }
  for (int row = kAreaRows - hidden + 1; row <= s.Rows(); ++row) {
    if (!s.Row(row).empty()) {
      return ::testing::AssertionFailure() << "row " << row << " below the area shows \"" << s.Row(row)
                                           << "\":\n" << s.Text();
    }
  }
  return ::testing::AssertionSuccess();
}

// Reads both callers' output until their areas agree or the timeout passes.
::testing::AssertionResult WaitSameArea(DoorProcess& sized, DoorProcess& reference) {
  for (int waited = 0; waited < 10000; waited += 100) {
    if (SameArea(sized, reference)) return ::testing::AssertionSuccess();
    sized.Pump(50);
    reference.Pump(50);
  }
  return SameArea(sized, reference);
}

// Bob says a numbered line and waits until each listener shows it.
void Say(DoorProcess& bob, int n, const std::vector<DoorProcess*>& listeners) {
  bob.Type(Numbered(n) + "\r");
  for (DoorProcess* p : listeners) ASSERT_TRUE(p->WaitFor("BOB: " + Numbered(n)));
}

class WindowSizes : public ::testing::TestWithParam<WindowSize> {};

TEST_P(WindowSizes, ScrolledLinesStandWhereA25RowScreenShowsThem) {
  TestBbs bbs = ThreeUsers();
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("Nobody is here with you."));
  DoorProcess alice(bbs, 1, "", {}, "", GetParam());
  ASSERT_TRUE(alice.WaitFor("BOB, is here with you."));
  DoorProcess carol(bbs, 3);
  ASSERT_TRUE(carol.WaitFor("ALICE, BOB, are here with you."));
  ASSERT_TRUE(alice.WaitFor("CAROL just joined this channel!"));
  for (int n = 1; n <= 30; ++n) Say(bob, n, {&alice, &carol});
  EXPECT_TRUE(WaitSameArea(alice, carol));
  EXPECT_TRUE(alice.Screen().Contains("BOB: " + Numbered(30)));
  alice.Type("/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Callers, WindowSizes,
                         ::testing::Values(WindowSize{80, 24}, WindowSize{80, 25}, WindowSize{80, 30},
                                           WindowSize{132, 50}),
                         [](const ::testing::TestParamInfo<WindowSize>& p) {
                           return std::to_string(p.param.columns) + "x" + std::to_string(p.param.rows);
                         });

TEST(WindowResize, TheDoorFollowsEachResizeWhileChatting) {
  TestBbs bbs = ThreeUsers();
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("Nobody is here with you."));
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("BOB, is here with you."));
  DoorProcess carol(bbs, 3);
  ASSERT_TRUE(carol.WaitFor("ALICE, BOB, are here with you."));
  ASSERT_TRUE(alice.WaitFor("CAROL just joined this channel!"));
  int n = 0;
  const WindowSize sizes[] = {{100, 40}, {80, 24}, {1, 1}, {10000, 10000}, {132, 50}, {80, 30}};
  for (const WindowSize& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    if (size.columns > 1000) {
      // No emulator of that size here: only the window is so large.
      alice.Resize({132, 50});
      alice.ResizeWindowOnly(size);
    } else {
      alice.Resize(size);
    }
    // Enough lines to scroll away what came before, each shown on its own.
    const bool shows = size.columns >= 80;
    for (int i = 0; i < 13; ++i) {
      Say(bob, ++n, shows ? std::vector<DoorProcess*>{&carol, &alice} : std::vector<DoorProcess*>{&carol});
    }
    if (!shows) {
      alice.Pump(300);
      continue;
    }
    EXPECT_TRUE(WaitSameArea(alice, carol));
  }
  // A resize in the middle of typing: the line goes on where it was.
  alice.Type("hel");
  ASSERT_TRUE(alice.WaitFor(":hel"));
  alice.Resize({90, 26});
  alice.Type("lo\r");
  EXPECT_TRUE(bob.WaitFor("ALICE: hello"));
  EXPECT_TRUE(alice.WaitFor("Message Sent"));
  EXPECT_TRUE(alice.Screen().Contains(":hello"));
  alice.Type("/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
}

// However the door ends, the caller's window scrolls whole again afterwards.
TEST(WindowWayOut, TheWholeWindowScrollsAgainAfterTheDoor) {
  for (bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "SIGTERM" : "/EXI");
    TestBbs bbs({"--nodes", "1", "--user", "1=ALICE"});
    DoorProcess alice(bbs, 1, "", {}, "", WindowSize{80, 30});
    ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
    if (signalled) {
      kill(alice.Pid(), SIGTERM);
    } else {
      alice.Type("/exi\r");
    }
    EXPECT_EQ(alice.WaitExit(), 0);
    // The shell's next line feed at the bottom moves the top row away.
    const size_t before = alice.Screen().History().size();
    alice.Screen().Feed("\x1b[30;1H\nshell");
    EXPECT_EQ(alice.Screen().History().size(), before + 1) << alice.Screen().Dump();
    EXPECT_EQ(alice.Screen().Row(30), "shell");
  }
}

// A tele-game has the caller's whole window, scroll region and all; back in
// the teleconference the door keeps to its 25 rows again.
TEST(WindowWayOut, ATeleGameHasTheWholeWindowAndTheDoorItsAreaAfterwards) {
  TestBbs bbs = ThreeUsers();
  const std::string script = bbs.DoorDir() + "/long_game.sh";
  std::ofstream(script, std::ios::binary | std::ios::trunc)
      << "#!/bin/sh\n"
         "i=1\n"
         "while [ $i -le 40 ]; do echo \"game line $i\"; i=$((i + 1)); done\n"
         "printf 'Press Enter '\n"
         "read answer\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::ofstream(bbs.DoorDir() + "/telegame.cfg", std::ios::binary | std::ios::trunc)
      << "Long\r\n" << script << "\r\n\r\n";
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("Nobody is here with you."));
  DoorProcess alice(bbs, 1, "", {}, "", WindowSize{80, 30});
  ASSERT_TRUE(alice.WaitFor("BOB, is here with you."));
  DoorProcess carol(bbs, 3);
  ASSERT_TRUE(carol.WaitFor("ALICE, BOB, are here with you."));
  ASSERT_TRUE(alice.WaitFor("CAROL just joined this channel!"));

  alice.Type("/gam long\r");
  ASSERT_TRUE(alice.WaitFor("Press Enter"));
  alice.Pump(200);
  EXPECT_EQ(alice.Screen().Row(29), "game line 40") << alice.Screen().Dump();
  EXPECT_EQ(alice.Screen().Row(30), "Press Enter") << alice.Screen().Dump();

  alice.Type("\r");
  ASSERT_TRUE(carol.WaitFor("ALICE just joined this channel!"));
  for (int n = 1; n <= 30; ++n) {
    Say(bob, n, {&alice, &carol});
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_TRUE(WaitSameArea(alice, carol));
  alice.Type("/exi\r");
  EXPECT_EQ(alice.WaitExit(), 0);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// UTF-8 callers type and read their own characters; what travels between the
// nodes is CP437, with '?' for a character that has no CP437 code. Cursor and
// function keys, Ctrl-@ and Ctrl-J never reach a line.
TEST(CallerTyping, Utf8AndCursorKeysReachOthersAsCp437) {
  TestBbs bbs = ThreeUsers();
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("Nobody is here with you."));
  DoorProcess carol(bbs, 3);
  ASSERT_TRUE(carol.WaitFor("BOB, is here with you."));
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("BOB, CAROL, are here with you."));
  ASSERT_TRUE(carol.WaitFor("ALICE just joined this channel!"));
  // Carol's door stands still: what reaches her stays in her spool file.
  kill(carol.Pid(), SIGSTOP);
  const std::string spool = bbs.SpoolDir() + "node3.tel";

  // é typed and taken back again with one Backspace.
  alice.Type("Gr\xc3\xbc\xc3\x9f" "e caf\xc3\xa9 \xe2\x94\x80 \xe2\x82\xac\xc3\xa9\x7f\r");
  EXPECT_TRUE(bob.WaitFor("ALICE: Grüße café ─ ?"));
  EXPECT_TRUE(alice.WaitFor(":Grüße café ─ ?"));
  EXPECT_FALSE(alice.Screen().Contains("─ ?é"));
  ASSERT_TRUE(alice.WaitFor("Message Sent"));
  EXPECT_NE(ReadBytes(spool).find("Gr\x81\xe1" "e caf\x82 \xc4 ?\\cr"), std::string::npos);

  // x, Left, Up, w, F1, Page Up, Ctrl-@, Ctrl-J.
  alice.Type("x\x1b[D\x1b[Aw\x1bOP\x1b[5~");
  alice.Type(std::string("\0\n!\r", 4));
  EXPECT_TRUE(bob.WaitFor("ALICE: xw!"));
  EXPECT_TRUE(alice.WaitFor(":xw!"));
  ASSERT_TRUE(alice.WaitForCount("Message Sent", 2));
  const std::string lines = ReadBytes(spool);
  EXPECT_NE(lines.find("\\cy xw!\\cr"), std::string::npos) << lines;
  EXPECT_EQ(lines.find('\0'), std::string::npos);
  EXPECT_EQ(lines.find("\xc3"), std::string::npos);  // no UTF-8 among the nodes

  // Broken UTF-8: stray continuation bytes, an overlong form, a surrogate and
  // a cut sequence are one '?' each.
  alice.Type("\x80\x80\xc0\x80\xed\xa0\x80\xe2\x82z\r");
  EXPECT_TRUE(bob.WaitFor("ALICE: ????z"));
  ASSERT_TRUE(alice.WaitForCount("Message Sent", 3));
  EXPECT_NE(ReadBytes(spool).find("\\cy ????z\\cr"), std::string::npos);
  // Overlong forms of A and of the backslash are no A and no colour code.
  alice.Type("a\xc1\x81\xc1\x9c" "cr\r");
  EXPECT_TRUE(bob.WaitFor("ALICE: a??cr"));
  ASSERT_TRUE(alice.WaitForCount("Message Sent", 4));
  EXPECT_NE(ReadBytes(spool).find("\\cy a??cr\\cr"), std::string::npos);

  kill(carol.Pid(), SIGCONT);
  EXPECT_TRUE(carol.WaitFor("ALICE: xw!"));
  EXPECT_TRUE(carol.Screen().Contains("ALICE: Grüße café ─ ?"));
}

}  // namespace
}  // namespace ziq::test
