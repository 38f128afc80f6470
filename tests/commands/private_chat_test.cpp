#include "commands/private_chat.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "conference/spool.h"
#include "terminal/program_exit.h"
#include "tests/commands/door_fixture.h"

namespace ziq {
namespace {

// ALICE (node 1, on MAIN) has been accepted by BOB (node 2, on PRIVATE).
class PrivateChatTest : public ::testing::Test {
 public:
  PrivateChatTest()
      : t({"--nodes", "3", "--user", "1=ALICE", "--user", "2=BOB", "--user", "3=CAROL"}, 1) {
    t.door.doorStartTime = t.clock.now;
    t.SetNode(1, "ALICE", 2, "MAIN");
    t.SetNode(2, "BOB", 2, "PRIVATE");
    t.SetNode(3, "CAROL", 2, "MAIN");
    t.door.partnerNode = 2;
    t.door.pendingPartnerName = "BOB";
  }

  std::string Spool(int16_t n) {
    std::ifstream in(SpoolFileName(t.door, n), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteOwnSpool(const std::string& text) {
    std::ofstream out(SpoolFileName(t.door, 1), std::ios::binary | std::ios::app);
    out << text;
  }
  std::string Channel(int16_t n) {
    NodeRecord r;
    ReadNode(t.door, n, r);
    return r.Channel();
  }

  test::TestDoor t;
};

TEST_F(PrivateChatTest, KeysGoOutOneLineEachUntilEsc) {
  // h, an arrow key (no character), i, backspace, Enter, a backslash, ESC.
  t.fake.caller.keys = "h\x1b[Ai\b\r\\\x1b";
  PrivateChat(t.door);
  EXPECT_EQ(Spool(2),
            "CHT_ALICE\r\nCH!_h\r\nCH!_i\r\nCH!_BaCkSpC\r\nCH!_\\cr\r\nCH!_\\\r\nCH!_ExItChAt\r\n");
  EXPECT_EQ(t.door.currentChannel, "MAIN");
  EXPECT_EQ(Channel(1), "MAIN");
  EXPECT_TRUE(t.door.pendingPartnerName.empty());
  EXPECT_NE(t.ScreenText().find("Private chat mode engaged:  Hit ESC to exit..."), std::string::npos);
  EXPECT_TRUE(Spool(3).empty());  // no announcements either way
}

TEST_F(PrivateChatTest, PartnerKeysShownOtherLinesDropped) {
  t.door.term.console.ClearScreen();
  WriteOwnSpool(
      "CH!_a\r\n\\lcCAROL\\gy:\\cy not for now\\cr\r\nCH!_BaCkSpC\r\nCHT_CAROL\r\nch!_b\r\n"
      "CH!_\\cr\r\nCH!_ExItChAt\r\nCH!_z\r\n");
  EXPECT_EQ(ReadChatKeys(t.door), "exit");
  EXPECT_EQ(t.ScreenText().substr(0, 4), "b\nz\n") << t.ScreenText();
  EXPECT_EQ(t.ScreenText().find("not for now"), std::string::npos);
  EXPECT_FALSE(std::ifstream(SpoolFileName(t.door, 1)).good());
  EXPECT_EQ(ReadChatKeys(t.door), "");  // no file: no keys
}

// A CHATPOLL of 0 or less reads the partner's keys at every pass, yet each
// pass still waits a slice: a door left in private chat never spins.
TEST_F(PrivateChatTest, ReadingAtEveryPassStillWaitsBetweenReads) {
  for (int chatPoll : {0, -5}) {
    t.door.chatPoll = static_cast<int16_t>(chatPoll);
    t.fake.caller.waits = 0;
    t.fake.caller.quietReads = 30;
    t.fake.caller.keys = "\x1b";
    PrivateChat(t.door);
    EXPECT_GE(t.fake.caller.waits, 10) << chatPoll;
    t.door.partnerNode = 2;
    t.door.pendingPartnerName = "BOB";
  }
}

TEST_F(PrivateChatTest, PartnerLeavingEndsWithoutReply) {
  WriteOwnSpool("CHT_BOB\r\nCH!_ExItChAt\r\n");
  PrivateChat(t.door);
  EXPECT_EQ(Spool(2), "CHT_ALICE\r\n");
  EXPECT_EQ(Channel(1), "MAIN");
  EXPECT_TRUE(t.door.pendingPartnerName.empty());
}

using PrivateChatDeathTest = PrivateChatTest;

// Leaving ends the program; the newest exit handler runs first, so this one
// sees the files as the door left them and ends the child before handlers of
// earlier fixtures in this process could run.
void ExpectLeftWith(PrivateChatTest& test, const std::string& partnerSpool) {
  RegisterExitHandler([&test, partnerSpool] {
    std::ifstream in(test.t.bbs->DataDir() + "/NODES.SL2", std::ios::binary);
    std::string bytes(NodeRecord::kSize, '\0');
    in.seekg(static_cast<std::streamoff>(NodeRecord::kSize));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    NodeRecord own;
    std::copy(bytes.begin(), bytes.end(), own.bytes.begin());
    std::string carol = test.Spool(3);
    bool ok = test.Spool(2) == partnerSpool && own.Channel().empty() &&
              carol.find("ALICE\\lg just left teleconference!") != std::string::npos;
    if (!ok) std::fprintf(stderr, "partner: [%s] own channel: [%s] carol: [%s]\n", test.Spool(2).c_str(),
                          own.Channel().c_str(), carol.c_str());
    _exit(ok ? 0 : 3);
  });
}

TEST_F(PrivateChatDeathTest, TimeRunningOutLeavesTheTeleconference) {
  t.clock.now.minute = static_cast<uint8_t>(t.clock.now.minute + 59);
  t.clock.now.hour = static_cast<uint8_t>(t.clock.now.hour + 1);  // 60 minutes at entry, 119 gone
  EXPECT_EXIT(
      {
        ExpectLeftWith(*this, "CHT_ALICE\r\nCH!_ExItChAt\r\n");
        PrivateChat(t.door);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PrivateChatDeathTest, HangUpLeavesTheTeleconference) {
  t.fake.caller.connected = false;
  EXPECT_EXIT(
      {
        ExpectLeftWith(*this, "CHT_ALICE\r\nCH!_ExItChAt\r\n");
        PrivateChat(t.door);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ziq
