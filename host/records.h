// The host BBS's records as the door reads and writes them. Each is a fixed
// byte array with named offsets; bytes not listed belong to the host and are
// carried through unchanged.
//
// HostConfig, CONFIG.SL2 (one record of 6858 bytes):
//     57  int16   own node number
//     59  int16   number of nodes
//     61  int16   configuration version (200 or more)
//    155  str45   data directory (carries its own trailing separator)
//    201  str85   chat directory (empty: the data directory)
//    616  uint32  the caller's record number in USER.SL2
//    684  uint8   logon hour      685 uint8 logon minute
//    695  int16   minutes left at the door's start
//    701  uint8   unlimited time (boolean)
//    816  uint8   delay method
//   6159  uint8   RIPscrip caller (boolean)
//
// NodeRecord, NODES.SL2 (record of node n at n * 128):
//     81  str25   UserName
//    111  uint8   Status
//    114  str13   Channel
//
// ChatSlot, CHAT.SL2 (slot of node n at n * 512):
//      0  uint8   write index (0..4)
//      1  uint8   read index (0..4)
//      2 + 102k   PageEntry k, k = 0..4:
//                   0 int16 sender node, 2 str25 sender name, 28 str73 message
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ziq {

struct HostConfig {
  static constexpr size_t kSize = 6858;
  static constexpr size_t kOwnNode = 57, kNodeCount = 59, kVersion = 61;
  static constexpr size_t kDataDir = 155, kDataDirCap = 45;
  static constexpr size_t kChatDir = 201, kChatDirCap = 85;
  static constexpr size_t kUserRecord = 616;
  static constexpr size_t kLogonHour = 684, kLogonMinute = 685;
  static constexpr size_t kMinutesLeft = 695, kUnlimited = 701;
  static constexpr size_t kDelayMethod = 816, kRip = 6159;

  std::array<uint8_t, kSize> bytes{};

  int16_t OwnNode() const;
  int16_t NodeCount() const;
  int16_t Version() const;
  std::string DataDir() const;
  std::string ChatDir() const;
  uint32_t UserRecord() const;
  uint8_t LogonHour() const;
  uint8_t LogonMinute() const;
  int16_t MinutesLeft() const;
  bool Unlimited() const;
  uint8_t DelayMethod() const;
  bool Rip() const;

  void SetOwnNode(int16_t v);
  void SetNodeCount(int16_t v);
  void SetVersion(int16_t v);
  void SetDataDir(std::string_view v);
  void SetChatDir(std::string_view v);
  void SetUserRecord(uint32_t v);
  void SetLogon(uint8_t hour, uint8_t minute);
  void SetMinutesLeft(int16_t v);
  void SetUnlimited(bool v);
  void SetDelayMethod(uint8_t v);
  void SetRip(bool v);
};
static_assert(sizeof(HostConfig::bytes) == 6858);

struct NodeRecord {
  static constexpr size_t kSize = 128;
  static constexpr size_t kUserName = 81, kUserNameCap = 25;
  static constexpr size_t kStatus = 111;
  static constexpr size_t kChannel = 114, kChannelCap = 13;

  std::array<uint8_t, kSize> bytes{};

  std::string UserName() const;
  uint8_t Status() const;
  std::string Channel() const;
  void SetUserName(std::string_view v);  // cut to 25
  void SetStatus(uint8_t v);
  void SetChannel(std::string_view v);   // cut to 13
};
static_assert(sizeof(NodeRecord::bytes) == 128);

struct PageEntry {
  int16_t senderNode = 0;
  std::string senderName;  // up to 25
  std::string message;     // up to 73
};

struct ChatSlot {
  static constexpr size_t kSize = 512;
  static constexpr size_t kWriteIndex = 0, kReadIndex = 1;
  static constexpr size_t kEntries = 2, kEntrySize = 102, kEntryCount = 5;
  static constexpr size_t kSender = 0, kSenderName = 2, kSenderNameCap = 25;
  static constexpr size_t kMessage = 28, kMessageCap = 73;

  std::array<uint8_t, kSize> bytes{};

  // Indexes and entry numbers are taken mod 5: a damaged file never leads
  // past the five entries.
  uint8_t WriteIndex() const;
  uint8_t ReadIndex() const;
  void SetWriteIndex(uint8_t v);
  void SetReadIndex(uint8_t v);
  PageEntry Entry(size_t k) const;            // k = 0..4
  void SetEntry(size_t k, const PageEntry& e);  // cuts name and message
  bool Empty() const;
  bool Full() const;
};
static_assert(sizeof(ChatSlot::bytes) == 512);

}  // namespace ziq
