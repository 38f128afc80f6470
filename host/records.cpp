/*
 * Gives names and types to the fields of the host's fixed-size records. The byte array is the
 * record itself: getters decode from it on each call and setters change it in place, so the same
 * bytes can be read from and written to the files without conversion. Nothing reaches a file until
 * the caller writes the record. The chat slot adds a ring queue on top, run by a read index and a
 * write index.
 */
#include "host/records.h"

#include "host/bytes.h"

namespace ziq {

int16_t HostConfig::OwnNode() const { return GetSigned16(&bytes[kOwnNode]); }
int16_t HostConfig::NodeCount() const { return GetSigned16(&bytes[kNodeCount]); }
int16_t HostConfig::Version() const { return GetSigned16(&bytes[kVersion]); }
std::string HostConfig::DataDir() const { return GetShortString(&bytes[kDataDir], kDataDirCap); }
std::string HostConfig::ChatDir() const { return GetShortString(&bytes[kChatDir], kChatDirCap); }
uint32_t HostConfig::UserRecord() const { return Get32(&bytes[kUserRecord]); }
uint8_t HostConfig::LogonHour() const { return bytes[kLogonHour]; }
uint8_t HostConfig::LogonMinute() const { return bytes[kLogonMinute]; }
int16_t HostConfig::MinutesLeft() const { return GetSigned16(&bytes[kMinutesLeft]); }
// Any value but 0 counts as true, while the setter stores exactly 1.
bool HostConfig::Unlimited() const { return bytes[kUnlimited] != 0; }
uint8_t HostConfig::DelayMethod() const { return bytes[kDelayMethod]; }
bool HostConfig::Rip() const { return bytes[kRip] != 0; }

// The cast keeps the bits, so a negative number survives the round trip: -1 is stored as FF FF and
// read back as -1.
void HostConfig::SetOwnNode(int16_t v) { Put16(&bytes[kOwnNode], static_cast<uint16_t>(v)); }
void HostConfig::SetNodeCount(int16_t v) { Put16(&bytes[kNodeCount], static_cast<uint16_t>(v)); }
void HostConfig::SetVersion(int16_t v) { Put16(&bytes[kVersion], static_cast<uint16_t>(v)); }
// A path longer than the field is cut without notice, so a caller that needs it whole must check
// its length first.
void HostConfig::SetDataDir(std::string_view v) { PutShortString(&bytes[kDataDir], kDataDirCap, v); }
void HostConfig::SetChatDir(std::string_view v) { PutShortString(&bytes[kChatDir], kChatDirCap, v); }
void HostConfig::SetUserRecord(uint32_t v) { Put32(&bytes[kUserRecord], v); }
void HostConfig::SetLogon(uint8_t hour, uint8_t minute) {
  bytes[kLogonHour] = hour;
  bytes[kLogonMinute] = minute;
}
void HostConfig::SetMinutesLeft(int16_t v) { Put16(&bytes[kMinutesLeft], static_cast<uint16_t>(v)); }
void HostConfig::SetUnlimited(bool v) { bytes[kUnlimited] = v ? 1 : 0; }
void HostConfig::SetDelayMethod(uint8_t v) { bytes[kDelayMethod] = v; }
void HostConfig::SetRip(bool v) { bytes[kRip] = v ? 1 : 0; }

std::string NodeRecord::UserName() const { return GetShortString(&bytes[kUserName], kUserNameCap); }
uint8_t NodeRecord::Status() const { return bytes[kStatus]; }
std::string NodeRecord::Channel() const { return GetShortString(&bytes[kChannel], kChannelCap); }
// A shorter name leaves the end of the previous one behind it in the field; the length byte keeps
// it from being read.
void NodeRecord::SetUserName(std::string_view v) { PutShortString(&bytes[kUserName], kUserNameCap, v); }
void NodeRecord::SetStatus(uint8_t v) { bytes[kStatus] = v; }
void NodeRecord::SetChannel(std::string_view v) { PutShortString(&bytes[kChannel], kChannelCap, v); }

// A damaged CHAT.SL2 may hold indexes beyond 4; they are taken mod 5, so the
// queue stays usable and the next write-back stores a sound index again.
uint8_t ChatSlot::WriteIndex() const { return static_cast<uint8_t>(bytes[kWriteIndex] % kEntryCount); }
uint8_t ChatSlot::ReadIndex() const { return static_cast<uint8_t>(bytes[kReadIndex] % kEntryCount); }
// Reduced on writing as well, so an index beyond the ring is never stored: 7 becomes 2.
void ChatSlot::SetWriteIndex(uint8_t v) { bytes[kWriteIndex] = static_cast<uint8_t>(v % kEntryCount); }
void ChatSlot::SetReadIndex(uint8_t v) { bytes[kReadIndex] = static_cast<uint8_t>(v % kEntryCount); }

// The entry number wraps like the indexes, so entry 6 is entry 1 and the address stays inside the
// slot. The strings are copies and outlive the slot.
PageEntry ChatSlot::Entry(size_t k) const {
  const uint8_t* e = &bytes[kEntries + kEntrySize * (k % kEntryCount)];
  PageEntry entry;
  entry.senderNode = GetSigned16(e + kSender);
  entry.senderName = GetShortString(e + kSenderName, kSenderNameCap);
  entry.message = GetShortString(e + kMessage, kMessageCap);
  return entry;
}

// Fills the entry only. The page counts as queued once the caller has also moved the write index
// past it.
void ChatSlot::SetEntry(size_t k, const PageEntry& entry) {
  uint8_t* e = &bytes[kEntries + kEntrySize * (k % kEntryCount)];
  Put16(e + kSender, static_cast<uint16_t>(entry.senderNode));
  PutShortString(e + kSenderName, kSenderNameCap, entry.senderName);
  PutShortString(e + kMessage, kMessageCap, entry.message);
}

bool ChatSlot::Empty() const { return WriteIndex() == ReadIndex(); }
// One of the five entries always stays unused, because equal indexes already mean empty. The queue
// thus holds four pages: with read index 0 and write index 4, (4 + 1) % 5 is 0 and the queue is
// full.
bool ChatSlot::Full() const { return (WriteIndex() + 1) % kEntryCount == ReadIndex(); }

}  // namespace ziq
