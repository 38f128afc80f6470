// Three callers in the teleconference and users elsewhere on the BBS: the
// listings, the time screen, the summary, pages, whispers and direct messages.
#include <algorithm>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host/records.h"
#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

// The bottom-most screen row that begins with the text; "" when none does.
std::string RowStarting(DoorProcess& p, const std::string& prefix) {
  // Rows count from 1. Searching upwards finds the newest listing when an older one with the same
  // prefix is still on the screen.
  for (int r = p.Screen().Rows(); r >= 1; --r) {
    std::string row = p.Screen().Row(r);
    if (row.rfind(prefix, 0) == 0) return row;
  }
  return "";
}

std::string Trimmed(std::string s) {
  // A string of blanks alone becomes empty: find_last_not_of returns npos, and npos + 1 wraps
  // round to 0, where the erase begins.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The row below the bottom-most row that begins with the text.
std::string RowBelow(DoorProcess& p, const std::string& prefix) {
  // The search starts one row above the bottom, as the bottom row has none below it; a match there
  // is passed over for one higher up.
  for (int r = p.Screen().Rows() - 1; r >= 1; --r) {
    if (p.Screen().Row(r).rfind(prefix, 0) == 0) return p.Screen().Row(r + 1);
  }
  return "";
}

// A listing row: the node and name, then the status or channel from column 52.
void ExpectListed(DoorProcess& p, const std::string& node, const std::string& rest) {
  std::string row = RowStarting(p, node);
  // Column 52 is index 51, so a shorter row has nothing there to compare. A failed assertion
  // leaves this helper only; the calling test goes on.
  ASSERT_GE(row.size(), 52u) << "no row for " << node << ":\n" << p.Screen().Dump();
  // RowStarting matches a prefix, so this comparison is what rejects a longer name that begins
  // with the expected one.
  EXPECT_EQ(Trimmed(row.substr(0, 51)), node);
  EXPECT_EQ(row.substr(51), rest) << row;
}

// Changes the channel in place: opening for both in and out keeps the other records, which a plain
// output stream would truncate. The field is a length byte and then the characters, so "`CHESS" is
// written as 6 and its six characters; bytes beyond them keep their old content.
void WriteNodeChannel(const TestBbs& bbs, int node, const std::string& channel) {
  std::fstream f(bbs.DataDir() + "/NODES.SL2", std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(node * 128 + static_cast<std::streamoff>(NodeRecord::kChannel));
  f.put(static_cast<char>(channel.size()));
  f.write(channel.data(), static_cast<std::streamsize>(channel.size()));
}

// Returns a snapshot. The file is opened anew on each call, so a test sees what the doors have
// written up to that moment and must call again after each step.
ChatSlot ReadChatSlot(const TestBbs& bbs, int node) {
  std::ifstream in(bbs.DataDir() + "/CHAT.SL2", std::ios::binary);
  std::string bytes(ChatSlot::kSize, '\0');
  in.seekg(node * static_cast<std::streamoff>(ChatSlot::kSize));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ChatSlot slot;
  std::copy(bytes.begin(), bytes.end(), slot.bytes.begin());
  return slot;
}

// Queues a page for the node as the host BBS does for the sysop at its console:
// the entry first, then the write index that makes it visible.
void QueueHostPage(const TestBbs& bbs, int node, const PageEntry& page) {
  ChatSlot slot = ReadChatSlot(bbs, node);
  const uint8_t at = slot.WriteIndex();
  slot.SetEntry(at, page);
  std::fstream f(bbs.DataDir() + "/CHAT.SL2", std::ios::binary | std::ios::in | std::ios::out);
  const std::streamoff start = node * static_cast<std::streamoff>(ChatSlot::kSize);
  f.seekp(start + static_cast<std::streamoff>(ChatSlot::kEntries));
  const std::string entries(slot.bytes.begin() + ChatSlot::kEntries, slot.bytes.end());
  // Writes back the whole entry area from the snapshot, so nobody else may be queueing a page for
  // this node meanwhile.
  f.write(entries.data(), static_cast<std::streamsize>(entries.size()));
  // Moves the entries out of the stream's buffer before the index byte is written, which keeps the
  // order a reading door depends on.
  f.flush();
  f.seekp(start + static_cast<std::streamoff>(ChatSlot::kWriteIndex));
  // The queue is a ring: after the entry at kEntryCount - 1 the index returns to 0.
  f.put(static_cast<char>((at + 1) % ChatSlot::kEntryCount));
}

// One BBS and three running doors serve all tests of the suite. Screens, page queues and the
// number of times a text has appeared carry over from test to test, so a new test that pages or
// prompts can shift the counts and indexes that others expect.
class CommandsInfo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The number after a name is the node's status, as the listings show: 0 is the main program,
    // 50 an upload, 2 chat mode. Nodes 4 to 7 get a record but no door process, so nothing there
    // answers or reads its pages.
    bbs = new TestBbs({"--nodes", "7", "--user", "1=ALICE", "--user", "2=BOB", "--user", "3=CAROL",
                       "--user", "4=DAVE:0", "--user", "5=ERIN:50", "--user", "6=FRANK:2", "--user",
                       "7=GINA:2", "--logon", "09:05", "--minutes", "60"});
    WriteNodeChannel(*bbs, 6, "`CHESS");
    alice = new DoorProcess(*bbs, 1);
    ASSERT_TRUE(alice->WaitFor("here with you."));
    bob = new DoorProcess(*bbs, 2);
    ASSERT_TRUE(bob->WaitFor("here with you."));
    carol = new DoorProcess(*bbs, 3);
    ASSERT_TRUE(carol->WaitFor("are here with you."));
    // Each door is awaited before the next starts, which fixes who greets whom; this last wait
    // makes sure that Alice has heard of Carol before a test begins.
    ASSERT_TRUE(alice->WaitFor("CAROL just joined this channel!"));
  }
  static void TearDownTestSuite() {
    // The doors must have ended before the BBS they run in is deleted.
    for (DoorProcess* p : {alice, bob, carol}) {
      p->Type("/exi\r");
      EXPECT_EQ(p->WaitExit(), 0);
      delete p;
    }
    delete bbs;
  }
  static TestBbs* bbs;
  static DoorProcess *alice, *bob, *carol;
};

TestBbs* CommandsInfo::bbs = nullptr;
DoorProcess* CommandsInfo::alice = nullptr;
DoorProcess* CommandsInfo::bob = nullptr;
DoorProcess* CommandsInfo::carol = nullptr;

TEST_F(CommandsInfo, WhoAndChannelListings) {
  alice->Type("/who\r");
  // Gina's is the last row of the listing, so the rows checked below have arrived by then.
  ASSERT_TRUE(alice->WaitFor("Node 7: GINA"));
  ExpectListed(*alice, "Node 1: ALICE", "In Chat Mode");
  ExpectListed(*alice, "Node 4: DAVE", "Using Main Program");
  ExpectListed(*alice, "Node 5: ERIN", "Uploading a File");
  ExpectListed(*alice, "Node 6: FRANK", "In Chat Mode");

  alice->Type("/lst\r");
  ASSERT_TRUE(alice->WaitFor("Main System Channel"));
  ExpectListed(*alice, "Node 1: ALICE", "MAIN Channel");
  ExpectListed(*alice, "Node 3: CAROL", "MAIN Channel");
  // The backtick that the fixture wrote before the name is not shown; the row says Tele-Game in
  // place of Channel.
  ExpectListed(*alice, "Node 6: FRANK", "CHESS Tele-Game");
  ExpectListed(*alice, "Node 7: GINA", "Main System Channel");
  EXPECT_EQ(RowBelow(*alice, "Node 3: CAROL").rfind("Node 6: FRANK", 0), 0u)
      << alice->Screen().Dump();  // DAVE and ERIN are elsewhere on the BBS
  EXPECT_FALSE(bob->Screen().Contains("Node 4: DAVE"));
}

TEST_F(CommandsInfo, TimeAndSummary) {
  bob->Type("/tim\r");
  ASSERT_TRUE(bob->WaitFor("Time Information"));
  ASSERT_TRUE(bob->WaitFor("Time Left    : "));
  EXPECT_TRUE(bob->Screen().Contains("   Logged on at : 9:05 am"));
  EXPECT_TRUE(bob->Screen().Contains("   Current Time : "));
  EXPECT_TRUE(bob->Screen().Contains("   Elapsed Time : "));
  // A minute may pass between the start of the suite and this command.
  EXPECT_TRUE(bob->Screen().Contains("Time Left    : 60 minutes") ||
              bob->Screen().Contains("Time Left    : 59 minutes"))
      << bob->Screen().Dump();

  bob->Type("?\r");
  ASSERT_TRUE(bob->WaitFor("/GAM <game>"));
  // Waits for the second appearance, as an earlier one would satisfy a plain wait before the
  // summary is complete.
  ASSERT_TRUE(bob->WaitForCount("if you need any assistance...", 2));
  EXPECT_TRUE(bob->Screen().Contains("/HLP.........................Extended Help"));
  EXPECT_TRUE(bob->Screen().Contains("/GAM <game>..................Tele-Games"));
  EXPECT_TRUE(bob->Screen().Contains("/IGN <l,+,-,username>........Ignor/Un-Ignor a User"));
  EXPECT_TRUE(bob->Screen().Contains("You're in the MAIN channel."));
  EXPECT_TRUE(bob->Screen().Contains("ALICE, CAROL, are here with you."));
  alice->Pump(200);
  EXPECT_FALSE(alice->Screen().Contains("Extended Help"));  // nothing was broadcast
}

TEST_F(CommandsInfo, PagesToUsersElsewhereAndAFullQueue) {
  alice->Type("/pag dave\r");
  ASSERT_TRUE(alice->WaitFor("Enter message to be sent to DAVE on NODE 4"));
  alice->Type("hello dave\r");
  ASSERT_TRUE(alice->WaitForCount("Page Sent", 1));
  ChatSlot slot = ReadChatSlot(*bbs, 4);
  // The page went to entry 0 and stays unread, as node 4 has no door; the indexes below build on
  // this.
  EXPECT_EQ(slot.WriteIndex(), 1);
  EXPECT_EQ(slot.ReadIndex(), 0);
  EXPECT_EQ(slot.Entry(0).senderNode, 1);
  EXPECT_EQ(slot.Entry(0).senderName, "ALICE");
  EXPECT_EQ(slot.Entry(0).message, "hello dave");

  // The prompt takes 71 characters, all of which fit the queue's field.
  std::string longMessage(75, 'm');
  // The number i counts prompts and sent pages since the first page above, so each wait needs new
  // output. Pass 2 fills entry 1 with the long message; after pass 4 the write index is 4.
  for (int i = 2; i <= 4; ++i) {
    alice->Type("/pag DA\r");
    ASSERT_TRUE(alice->WaitForCount("Enter message to be sent to ", i));
    alice->Type((i == 2 ? longMessage : "again") + "\r");
    ASSERT_TRUE(alice->WaitForCount("Page Sent", i));
  }
  EXPECT_EQ(ReadChatSlot(*bbs, 4).Entry(1).message, std::string(71, 'm'));
  alice->Type("/pag dave\r");
  // The prompt still appears with a full queue; the refusal comes only after the message is
  // entered.
  ASSERT_TRUE(alice->WaitForCount("Enter message to be sent to ", 5));
  alice->Type("one too many\r");
  ASSERT_TRUE(alice->WaitFor("Chat Qeue Full!"));
  EXPECT_EQ(ReadChatSlot(*bbs, 4).WriteIndex(), 4);

  alice->Type("/pag erin\r");
  ASSERT_TRUE(alice->WaitFor("ERIN can not be paged right now"));
  EXPECT_FALSE(alice->Screen().Contains("sent to ERIN"));
  EXPECT_EQ(ReadChatSlot(*bbs, 5).WriteIndex(), 0);

  alice->Type("/pag dave\r");
  // Erin's refusal came without a prompt, so this one is the sixth.
  ASSERT_TRUE(alice->WaitForCount("Enter message to be sent to ", 6));
  alice->Type("\r");
  ASSERT_TRUE(alice->WaitFor("PAGE ABORTED!"));
}

TEST_F(CommandsInfo, PagesShownAtTheReceiversPromptOneAtATime) {
  for (const char* message : {"are you there?", "hello?"}) {
    bob->Type("/pag car\r");
    ASSERT_TRUE(bob->WaitFor("Enter message to be sent to CAROL on NODE 3"));
    bob->Type(std::string(message) + "\r");
  }
  ASSERT_TRUE(bob->WaitForCount("Page Sent", 2));
  carol->Pump(300);
  EXPECT_FALSE(carol->Screen().Contains("is paging you"));  // shown only when the prompt comes back
  // An empty line ends the waiting prompt, and one queued page is shown before the next.
  carol->Type("\r");
  ASSERT_TRUE(carol->WaitFor("BOB is paging you from node 2:are you there?"));
  EXPECT_EQ(RowBelow(*carol, ":***"), "BOB is paging you from node 2:are you there?");
  EXPECT_EQ(RowBelow(*carol, "BOB is paging you"), ":");
  carol->Pump(300);
  EXPECT_FALSE(carol->Screen().Contains("hello?"));
  carol->Type("\r");
  ASSERT_TRUE(carol->WaitFor("BOB is paging you from node 2:hello?"));
  EXPECT_EQ(ReadChatSlot(*bbs, 3).ReadIndex(), 2);
}

TEST_F(CommandsInfo, APageFromTheSysopAtNodeZeroIsShown) {
  // A late announcement could otherwise land between the page and the prompt, whose rows are
  // compared below.
  ASSERT_TRUE(bob->WaitForCount(" just joined this channel!", 1));  // CAROL's, the last to come
  QueueHostPage(*bbs, 2, {0, "SYSOP", "closing in five minutes"});
  bob->Type("\r");
  ASSERT_TRUE(bob->WaitFor("SYSOP is paging you from node 0:closing in five minutes"));
  EXPECT_EQ(RowBelow(*bob, "SYSOP is paging you"), ":");
  EXPECT_TRUE(ReadChatSlot(*bbs, 2).Empty());
}

TEST_F(CommandsInfo, TargetPromptAnswers) {
  carol->Type("/pag\r");
  ASSERT_TRUE(carol->WaitForCount("PAGE WHO [", 1));
  EXPECT_TRUE(carol->Screen().Contains("PAGE WHO [? - List, X - Abort]:"));
  carol->Type("?\r");
  // Every answer that leads back to the question raises its count by one, which proves that it was
  // asked again.
  ASSERT_TRUE(carol->WaitForCount("PAGE WHO [", 2));
  ExpectListed(*carol, "Node 4: DAVE", "Using Main Program");
  carol->Type("b\r");  // one letter asks again
  ASSERT_TRUE(carol->WaitForCount("PAGE WHO [", 3));
  carol->Type("\r");  // so does an empty answer
  ASSERT_TRUE(carol->WaitForCount("PAGE WHO [", 4));
  // Typed ahead without a wait: the x leaves the question, so the next line is read as a command.
  carol->Type("x\r");
  carol->Type("/pag zz\r");
  ASSERT_TRUE(carol->WaitFor("Invalid Name"));
  carol->Type("/pag carol\r");  // never oneself
  ASSERT_TRUE(carol->WaitForCount("Invalid Name", 2));
  carol->Type("/pag bo\r");
  ASSERT_TRUE(carol->WaitFor("Enter message to be sent to BOB on NODE 2"));
  carol->Type("\r");
  ASSERT_TRUE(carol->WaitFor("PAGE ABORTED!"));
  bob->Pump(200);
  EXPECT_FALSE(bob->Screen().Contains("CAROL: "));  // none of it was broadcast
}

TEST_F(CommandsInfo, WhisperAndDirectMessage) {
  alice->Type("/whi bob\r");
  ASSERT_TRUE(alice->WaitFor("Enter message to be whispered to BOB"));
  alice->Type("psst, bob\r");
  ASSERT_TRUE(alice->WaitFor("message whispered to BOB"));
  ASSERT_TRUE(bob->WaitFor("ALICE whispered: psst, bob"));

  alice->Type("/dir car\r");
  ASSERT_TRUE(alice->WaitFor("Enter message to be directed to CAROL"));
  alice->Type("look at this\r");
  ASSERT_TRUE(alice->WaitFor("Message Directed to CAROL"));
  // A directed message is public but worded by reader: its target sees "(to you)", others in the
  // channel see the name, and the sender sees neither.
  ASSERT_TRUE(carol->WaitFor("ALICE: (to you) look at this"));
  ASSERT_TRUE(bob->WaitFor("ALICE: (to CAROL) look at this"));
  EXPECT_FALSE(carol->Screen().Contains("psst"));
  EXPECT_FALSE(carol->Screen().Contains("(to CAROL)"));
  EXPECT_FALSE(bob->Screen().Contains("(to you)"));
  EXPECT_FALSE(alice->Screen().Contains("(to"));

  alice->Type("/whi dave\r");
  // Dave can be paged anywhere on the BBS, but a whisper needs its target in the same channel.
  ASSERT_TRUE(alice->WaitFor("DAVE is not in your current channel"));
  alice->Type("/dir b\r");  // one letter: the prompt
  ASSERT_TRUE(alice->WaitFor("Direct Message to Who [? - List, X - Abort]:"));
  alice->Type("?\r");
  ASSERT_TRUE(alice->WaitForCount("Direct Message to Who [", 2));
  // The list shows the caller's channel only.
  EXPECT_EQ(RowBelow(*alice, "Node 3: CAROL").rfind(" Direct Message to Who", 0), 0u)
      << alice->Screen().Dump();
  alice->Type("bo\r");
  ASSERT_TRUE(alice->WaitForCount("Enter message to be directed to ", 2));
  // The count above matches only the text before the name, so the name gets its own wait.
  EXPECT_TRUE(alice->WaitFor("Enter message to be directed to BOB"));
  alice->Type("\r");
  ASSERT_TRUE(alice->WaitFor("MESSAGE ABORTED!"));
}

}  // namespace
}  // namespace ziq::test
