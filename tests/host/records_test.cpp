// Record layouts checked against bytes written by hand at the documented
// offsets: decode them, then re-encode through the setters and compare.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/records.h"
#include "host/registry_records.h"

namespace ziq {
namespace {

// Builds the expected bytes without PutShortString, so a fault there cannot hide in both sides of
// a comparison. Nothing is cut or cleared: the caller must leave text.size() + 1 bytes at p, and a
// text over 255 characters would wrap the length byte.
void PutText(uint8_t* p, const std::string& text) {
  p[0] = static_cast<uint8_t>(text.size());
  std::memcpy(p + 1, text.data(), text.size());
}

TEST(Bytes, LittleEndianAndShortStrings) {
  uint8_t b[8] = {0x34, 0x12, 0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(Get16(b), 0x1234);
  EXPECT_EQ(GetSigned16(b + 2), -2);
  EXPECT_EQ(Get32(b + 4), 0x12345678u);
  uint8_t out[8] = {};
  Put16(out, 0x1234);
  Put16(out + 2, static_cast<uint16_t>(-2));
  Put32(out + 4, 0x12345678u);
  EXPECT_EQ(0, std::memcmp(b, out, 8));

  // A length byte beyond the capacity never reads past the field.
  uint8_t field[6] = {200, 'A', 'B', 'C', 'D', 'E'};
  // The length byte claims 200, but the capacity of 5 wins, and those five characters end exactly
  // at the end of the array.
  EXPECT_EQ(GetShortString(field, 5), "ABCDE");
  uint8_t cut[6] = {0, 'x', 'x', 'x', 'x', 'x'};
  PutShortString(cut, 3, "HELLO");
  EXPECT_EQ(cut[0], 3);
  EXPECT_EQ(std::string(cut + 1, cut + 4), "HEL");
  EXPECT_EQ(cut[4], 'x');  // bytes after the text are left alone
}

// Reads hand-set bytes through the getters, then sets the same values through the setters and
// compares the whole arrays. The last step also catches a setter that writes outside its own
// field, which the getters alone could miss.
TEST(Records, HostConfigLayout) {
  HostConfig hand;
  uint8_t* b = hand.bytes.data();
  b[57] = 3; b[58] = 0;          // own node
  // Low byte first: 0x10 + 256 * 0x01 = 272. A getter that used one byte only would give 16.
  b[59] = 0x10; b[60] = 0x01;    // node count 272
  b[61] = 200; b[62] = 0;        // version
  PutText(b + 155, "/tmp/bbs/data/");
  PutText(b + 201, "/tmp/chat/");
  // Four different bytes, so any swap in the byte order changes the value from 0x01020304.
  b[616] = 0x04; b[617] = 0x03; b[618] = 0x02; b[619] = 0x01;
  b[684] = 23; b[685] = 59;
  b[695] = 0xFF; b[696] = 0xFF;  // -1 minutes left
  b[701] = 1;
  b[816] = 2;
  b[6159] = 1;

  EXPECT_EQ(hand.OwnNode(), 3);
  EXPECT_EQ(hand.NodeCount(), 272);
  EXPECT_EQ(hand.Version(), 200);
  EXPECT_EQ(hand.DataDir(), "/tmp/bbs/data/");
  EXPECT_EQ(hand.ChatDir(), "/tmp/chat/");
  EXPECT_EQ(hand.UserRecord(), 0x01020304u);
  EXPECT_EQ(hand.LogonHour(), 23);
  EXPECT_EQ(hand.LogonMinute(), 59);
  EXPECT_EQ(hand.MinutesLeft(), -1);
  EXPECT_TRUE(hand.Unlimited());
  EXPECT_EQ(hand.DelayMethod(), 2);
  EXPECT_TRUE(hand.Rip());

  HostConfig built;
  built.SetOwnNode(3);
  built.SetNodeCount(272);
  built.SetVersion(200);
  built.SetDataDir("/tmp/bbs/data/");
  built.SetChatDir("/tmp/chat/");
  built.SetUserRecord(0x01020304u);
  built.SetLogon(23, 59);
  built.SetMinutesLeft(-1);
  built.SetUnlimited(true);
  built.SetDelayMethod(2);
  built.SetRip(true);
  EXPECT_EQ(built.bytes, hand.bytes);
}

TEST(Records, NodeRecordLayoutAndCuts) {
  NodeRecord hand;
  uint8_t* b = hand.bytes.data();
  b[0] = 0xAA;  // the host's byte, carried through
  PutText(b + 81, "ALICE SMITH");
  b[111] = 2;
  PutText(b + 114, "MAIN");
  EXPECT_EQ(hand.UserName(), "ALICE SMITH");
  EXPECT_EQ(hand.Status(), 2);
  EXPECT_EQ(hand.Channel(), "MAIN");

  NodeRecord built;
  built.bytes[0] = 0xAA;
  built.SetUserName("ALICE SMITH");
  built.SetStatus(2);
  built.SetChannel("MAIN");
  EXPECT_EQ(built.bytes, hand.bytes);

  // Uncut, the 40 characters would fill bytes 82 to 121 and put an 'N' into the status at 111. Cut
  // to 25 they end at 106. The channel's 13 characters fill 115 to 127.
  NodeRecord cut;
  cut.SetUserName(std::string(40, 'N'));
  cut.SetChannel("A-VERY-LONG-CHANNEL-NAME");
  EXPECT_EQ(cut.UserName(), std::string(25, 'N'));
  EXPECT_EQ(cut.Channel(), "A-VERY-LONG-C");
  EXPECT_EQ(cut.bytes[81], 25);
  EXPECT_EQ(cut.bytes[114], 13);
  EXPECT_EQ(cut.bytes[111], 0);  // the cut name did not spill into Status
}

TEST(Records, ChatSlotLayout) {
  ChatSlot hand;
  uint8_t* b = hand.bytes.data();
  b[0] = 2;  // write index
  b[1] = 1;  // read index
  // Entry k starts at 2 + 102 * k, after the two index bytes, so entry 1 starts at 104. Inside an
  // entry the node takes 2 bytes, the name 1 + 25 from offset 2, and the message 1 + 73 from
  // offset 28, which adds up to 102.
  uint8_t* e1 = b + 2 + 102 * 1;
  e1[0] = 4; e1[1] = 0;
  PutText(e1 + 2, "BOB");
  PutText(e1 + 28, "Are you there?");
  uint8_t* e4 = b + 2 + 102 * 4;
  e4[0] = 0xFE; e4[1] = 0xFF;
  PutText(e4 + 2, "CAROL");
  PutText(e4 + 28, "Last entry");

  EXPECT_EQ(hand.WriteIndex(), 2);
  EXPECT_EQ(hand.ReadIndex(), 1);
  EXPECT_FALSE(hand.Empty());
  EXPECT_FALSE(hand.Full());
  PageEntry p1 = hand.Entry(1);
  EXPECT_EQ(p1.senderNode, 4);
  EXPECT_EQ(p1.senderName, "BOB");
  EXPECT_EQ(p1.message, "Are you there?");
  PageEntry p4 = hand.Entry(4);
  EXPECT_EQ(p4.senderNode, -2);
  EXPECT_EQ(p4.senderName, "CAROL");
  EXPECT_EQ(p4.message, "Last entry");

  ChatSlot built;
  built.SetWriteIndex(2);
  built.SetReadIndex(1);
  built.SetEntry(1, {4, "BOB", "Are you there?"});
  built.SetEntry(4, {-2, "CAROL", "Last entry"});
  EXPECT_EQ(built.bytes, hand.bytes);

  // Both texts are too long for their fields. An uncut message of 100 characters would run on past
  // byte 104, where entry 1 begins.
  ChatSlot cut;
  cut.SetEntry(0, {1, std::string(30, 'S'), std::string(100, 'm')});
  EXPECT_EQ(cut.bytes[2 + 2], 25);
  EXPECT_EQ(cut.bytes[2 + 28], 73);
  EXPECT_EQ(cut.Entry(0).senderName.size(), 25u);
  EXPECT_EQ(cut.Entry(0).message.size(), 73u);
  EXPECT_EQ(cut.bytes[2 + 102], 0);  // entry 1 untouched
}

// Indexes are taken mod 5 before use. The queue is empty when both are equal and full when the
// write index plus one, mod 5, equals the read index, so it holds at most four entries. For 255/1
// the write index becomes 0, and 0 + 1 = 1 means full.
TEST(Records, ChatSlotDamagedIndexesStayInsideTheQueue) {
  struct Case {
    uint8_t write, read;
    uint8_t wantWrite, wantRead;
    bool empty, full;
  };
  const Case cases[] = {
      {0, 0, 0, 0, true, false},
      {4, 0, 4, 0, false, true},
      {3, 4, 3, 4, false, true},
      {7, 2, 2, 2, true, false},      // 7 mod 5
      {255, 1, 0, 1, false, true},    // 255 mod 5
      {9, 200, 4, 0, false, true},
  };
  for (const Case& c : cases) {
    ChatSlot slot;
    // Gives each entry its own sender node, 10 to 14, so the value read back tells which entry was
    // reached.
    for (uint8_t k = 0; k < 5; ++k) slot.bytes[2 + 102 * k] = static_cast<uint8_t>(10 + k);
    slot.bytes[0] = c.write;
    slot.bytes[1] = c.read;
    // Without the casts to int the uint8_t values would be printed as characters.
    SCOPED_TRACE(testing::Message() << int(c.write) << "/" << int(c.read));
    EXPECT_EQ(slot.WriteIndex(), c.wantWrite);
    EXPECT_EQ(slot.ReadIndex(), c.wantRead);
    EXPECT_EQ(slot.Empty(), c.empty);
    EXPECT_EQ(slot.Full(), c.full);
    // Any index names one of the five entries: the one its value mod 5 names.
    EXPECT_EQ(slot.Entry(c.write).senderNode, 10 + c.wantWrite);
    EXPECT_EQ(slot.Entry(c.read).senderNode, 10 + c.wantRead);
  }
  ChatSlot slot;
  // 7 mod 5 = 2. Unreduced, entry 7 would start at 2 + 102 * 7 = 716, beyond the 512 bytes that
  // the indexes and five entries take.
  slot.SetEntry(7, {9, "X", "Y"});  // lands in entry 2, never past the slot
  EXPECT_EQ(slot.bytes[2 + 102 * 2], 9);
}

TEST(Records, RegistryRecordLayout) {
  RegistryRecord hand;
  uint8_t* b = hand.bytes.data();
  PutText(b + 0, "ALICE");
  b[21] = 7; b[22] = 0;
  b[23] = 15; b[24] = 0;
  PutText(b + 25, "first answer");
  // Answers count from 1, and answer n starts at 25 + 251 * (n - 1): one length byte and up to 250
  // characters. Answer 15 therefore fills bytes 3539 to 3789.
  PutText(b + 25 + 251 * 14, std::string(250, 'z'));
  EXPECT_EQ(hand.Name(), "ALICE");
  EXPECT_EQ(hand.Icon(), 7);
  EXPECT_EQ(hand.AnswerCount(), 15);
  EXPECT_EQ(hand.Answer(1), "first answer");
  EXPECT_EQ(hand.Answer(15), std::string(250, 'z'));
  EXPECT_EQ(hand.Answer(2), "");

  RegistryRecord built;
  built.SetName("ALICE");
  built.SetIcon(7);
  built.SetAnswerCount(15);
  built.SetAnswer(1, "first answer");
  built.SetAnswer(15, std::string(300, 'z'));  // cut to 250
  EXPECT_EQ(built.bytes, hand.bytes);

  RegistryRecord name;
  // Twenty characters fit in bytes 1 to 20. The next one, 'U', would land on byte 21, the low byte
  // of the icon number.
  name.SetName("ABCDEFGHIJKLMNOPQRSTUVW");  // 23 characters
  EXPECT_EQ(name.Name(), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(name.bytes[21], 0);
}

TEST(Records, EmptyRegistryHeader) {
  // Apart from the signature every byte of an empty header must be zero, including the record
  // count.
  std::vector<uint8_t> hand(3790, 0);
  PutText(hand.data(), "QX_DATABASE v0.5a");
  RegistryHeader header = EmptyRegistryHeader();
  EXPECT_EQ(std::vector<uint8_t>(header.bytes.begin(), header.bytes.end()), hand);
  EXPECT_EQ(header.RecordCount(), 0);
  EXPECT_EQ(header.Signature(), "QX_DATABASE v0.5a");

  RegistryHeader counted;
  // The count is two bytes, low byte first: 0x2C + 256 * 0x01 = 44 + 256 = 300.
  counted.bytes[23] = 0x2C;
  counted.bytes[24] = 0x01;
  EXPECT_EQ(counted.RecordCount(), 300);
}

}  // namespace
}  // namespace ziq
