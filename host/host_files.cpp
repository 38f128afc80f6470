/*
 * Finds and opens the host's files, keeps their handles and the current config in one Host, and
 * works the page queues and the node table through them. StartHostFiles comes first, then
 * OpenHostFiles, which reads the config before the rest because the node count and the directories
 * in it decide the size and place of the other files. Pages pass between nodes through CHAT.SL2:
 * SendPage writes into the recipient's slot and TakePage reads from the own one. The user files
 * are opened apart from these, once the config is known.
 */
#include "host/host_files.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "terminal/file_names.h"
#include "terminal/program_exit.h"

namespace ziq {
namespace {

// One byte stands for the whole of CHAT.SL2. TakePage and SendPage hold it from reading a slot to
// writing it back, whichever node's slot it is, so that two nodes cannot overwrite each other's
// change.
constexpr uint32_t kChatLockOffset = 0, kChatLockLength = 1;
constexpr int16_t kMinimumVersion = 200;

// The size is stored only for a regular file; a failed size query counts as no file.
bool FileExists(const std::string& name, uintmax_t* size) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return false;
  *size = std::filesystem::file_size(name, ec);
  return !ec;
}

// Also called before the config is open: CloseHostFiles goes by the open flags, so it closes just
// what was opened so far.
[[noreturn]] void VersionMismatch(Host& h) {
  WriteReportLine(h.share, "Version mismatch -- Please run CONFIG program");
  CloseHostFiles(h);
  EndProgram(1);
}

// Looks for CONFIG.SL2 in hostDir, and in $SLBBS (taken whole, like hostDir)
// only when hostDir is empty.
bool FindConfig(Host& h, std::string& name, uintmax_t& size) {
  // An empty hostDir stays empty, so the current directory is tried first. Whatever directory is
  // settled on remains in h.hostDir, where OpenNodes uses it as its second choice.
  AddTrailingBackslash(h.hostDir);
  name = FindFileNoCase(h.hostDir + "CONFIG.SL2");
  if (FileExists(name, &size)) return true;
  if (!h.hostDir.empty()) return false;
  const char* slbbs = std::getenv("SLBBS");
  h.hostDir = slbbs != nullptr ? slbbs : "";
  AddTrailingBackslash(h.hostDir);
  name = FindFileNoCase(h.hostDir + "CONFIG.SL2");
  return FileExists(name, &size);
}

bool OpenConfig(Host& h) {
  std::string name;
  uintmax_t size = 0;
  if (!FindConfig(h, name, size)) return false;
  // The record is read as one block of fixed size, so a file of any other length has a different
  // layout and ends the program before a field is taken from it.
  if (size != HostConfig::kSize) VersionMismatch(h);
  if (!OpenPlainShared(h.share, h.configFile, name, false)) return false;
  h.configOpen = true;
  return true;
}

// Adds zero-filled blocks so that the file holds one for every position up
// to nodeCount. Nodes starting at the same moment grow the file together,
// and one may already be writing into a new block (a page) while another
// grows it: the file is only lengthened, no block is written with zeros.
void GrowToNodeCount(Host& h, SharedFile& f, uint16_t blockSize) {
  // Positions count from 0, so there is one block more than nodes: with 4 nodes the file must hold
  // 5 blocks for position 4 to lie inside it.
  ExtendShared(h.share, f, static_cast<uint32_t>((h.nodeCount + 1) * blockSize));
}

bool OpenNodes(Host& h) {
  // The data directory comes first; the directory of CONFIG.SL2 is tried only when that fails. No
  // separator is put between directory and name here.
  if (!OpenPlainShared(h.share, h.nodesFile, h.config.DataDir() + "NODES.SL2", false) &&
      !OpenPlainShared(h.share, h.nodesFile, h.hostDir + "NODES.SL2", false)) {
    return false;
  }
  h.nodesOpen = true;
  GrowToNodeCount(h, h.nodesFile, NodeRecord::kSize);
  NodeRecord own;
  ReadShared(h.share, h.nodesFile, own.bytes.data(),
             static_cast<uint32_t>(h.ownNode * NodeRecord::kSize), NodeRecord::kSize);
  return true;
}

bool OpenChat(Host& h) {
  // Without a chat directory of its own in the config, the page file lives in the data directory.
  std::string chatDir = h.config.ChatDir();
  std::string name = (chatDir.empty() ? h.config.DataDir() : chatDir) + "CHAT.SL2";
  if (!OpenPlainShared(h.share, h.chatFile, name, false) &&
      !OpenPlainShared(h.share, h.chatFile, name, true)) {
    return false;
  }
  GrowToNodeCount(h, h.chatFile, ChatSlot::kSize);
  h.chatOpen = true;
  return true;
}

// Slots are addressed by node number without subtracting 1: node 3 begins after the three slots 0,
// 1 and 2.
uint32_t SlotOffset(int16_t node) { return static_cast<uint32_t>(node * ChatSlot::kSize); }

ChatSlot ReadSlot(Host& h, int16_t node) {
  ChatSlot slot;
  ReadShared(h.share, h.chatFile, slot.bytes.data(), SlotOffset(node), ChatSlot::kSize);
  return slot;
}

void WriteSlot(Host& h, int16_t node, const ChatSlot& slot) {
  WriteShared(h.share, h.chatFile, slot.bytes.data(), SlotOffset(node), ChatSlot::kSize);
}

// The queue is a ring: the last index is followed by 0 again.
uint8_t NextIndex(uint8_t index) { return static_cast<uint8_t>((index + 1) % ChatSlot::kEntryCount); }

}  // namespace

void StartHostFiles(Host& h, Terminal& t) {
  h.configOpen = h.nodesOpen = h.chatOpen = false;
  h.hostDir.clear();
  h.config = HostConfig{};
  h.ownNode = h.nodeCount = 0;
  StartSharedFiles(h.share, t);
  // The handler holds a reference to h, so h must live until the program ends. Each call registers
  // one more handler.
  RegisterExitHandler([&h] {
    if (h.userFile.open) CloseUserFiles(h);
  });
}

// Without kOpenConfig the config must still be open from an earlier call; it is then read afresh.
// A failure at any step closes all three files, those opened by earlier calls included.
bool OpenHostFiles(Host& h, int flags) {
  bool ok = true;
  if ((flags & kOpenConfig) != 0) ok = OpenConfig(h);
  int16_t version = 0;
  if (ok) {
    ReadHostConfig(h);
    version = h.config.Version();
    // Set before NODES.SL2 and CHAT.SL2 are opened and first read, since both go through this
    // share state.
    h.share.multiNodeLocking = h.config.NodeCount() > 1;
    if (h.share.terminal != nullptr) h.share.terminal->delayMethod = h.config.DelayMethod();
    // The comparison is signed, so a version field with its top bit set is refused as well.
    if (version < kMinimumVersion) VersionMismatch(h);
    h.ownNode = h.config.OwnNode();
    h.nodeCount = h.config.NodeCount();
  }
  if (ok && version > 0 && (flags & kOpenNodes) != 0) ok = OpenNodes(h);
  if (ok && version > 0 && (flags & kOpenChat) != 0) ok = OpenChat(h);
  if (!ok) CloseHostFiles(h);
  return ok;
}

void CloseHostFiles(Host& h) {
  if (h.configOpen) ClosePlainShared(h.configFile);
  if (h.nodesOpen) ClosePlainShared(h.nodesFile);
  if (h.chatOpen) ClosePlainShared(h.chatFile);
  // With the flags cleared a second call does nothing.
  h.configOpen = h.nodesOpen = h.chatOpen = false;
}

// A plain whole-record read: any failure is a run-time error.
void ReadHostConfig(Host& h) {
  h.config = HostConfig{};
  std::string name = h.configOpen ? h.configFile.name : AbsolutePath(h.hostDir + "CONFIG.SL2");
  if (!h.configOpen) RunTimeError(103, name);
  size_t done = 0;
  // pread takes its own offset, so every call reads from the start of the file wherever the last
  // one stopped. A short read goes on behind the bytes already there, and a file that ends too
  // early is run-time error 100.
  while (done < HostConfig::kSize) {
    ssize_t n = pread(h.configFile.fd, h.config.bytes.data() + done, HostConfig::kSize - done,
                      static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RunTimeError(100, name);
    done += static_cast<size_t>(n);
  }
}

bool OpenUserFiles(Host& h) {
  std::string dataDir = h.config.DataDir();
  // Only USER.SL2 decides the result; a system without ALIAS.SL2 still opens.
  if (!OpenSharedFile(h.share, h.userFile, dataDir + "USER.SL2")) return false;
  if (OpenSharedFile(h.share, h.aliasFile, dataDir + "ALIAS.SL2")) {
    uint8_t first[256];
    ReadShared(h.share, h.aliasFile, first, 12, sizeof first);
  }
  return true;
}

void CloseUserFiles(Host& h) {
  CloseSharedFile(h.userFile);
  CloseSharedFile(h.aliasFile);
}

// The host's records may be longer or shorter than the door's 256 bytes: the
// record is read whole and as much of it as fits is kept, the rest zeroed.
void ReadUserRecord(Host& h, uint32_t recordNumber, uint8_t* buffer256) {
  std::vector<uint8_t> record(h.userFile.recordSize, 0);
  ReadSharedRecord(h.share, h.userFile, recordNumber, record.data());
  // A host record of 300 bytes loses its last 44; one of 200 bytes leaves 56 zeros at the end of
  // the buffer.
  for (size_t i = 0; i < 256; ++i) buffer256[i] = i < record.size() ? record[i] : 0;
}

// Reads the slot without the lock, so the answer is just a hint; TakePage looks again under the
// lock.
bool PageWaiting(Host& h) {
  if (!h.chatOpen) return false;
  return !ReadSlot(h, h.ownNode).Empty();
}

std::optional<PageEntry> TakePage(Host& h) {
  if (ShareLock(h.share, h.chatFile, kChatLockOffset, kChatLockLength) != 0) return std::nullopt;
  std::optional<PageEntry> page;
  ChatSlot slot = ReadSlot(h, h.ownNode);
  if (!slot.Empty()) {
    // The entry's bytes stay in the slot and only the read index moves. With read index 4 and
    // write index 1, entry 4 is taken, the read index becomes 0, and entry 0 is still waiting.
    page = slot.Entry(slot.ReadIndex());
    slot.SetReadIndex(NextIndex(slot.ReadIndex()));
    WriteSlot(h, h.ownNode, slot);
  }
  ShareUnlock(h.share, h.chatFile, kChatLockOffset, kChatLockLength);
  return page;
}

bool SendPage(Host& h, int16_t node, std::string_view senderName, std::string_view message) {
  // A full queue is turned away here without taking the lock. The check is repeated below because
  // another sender may fill the last place in between.
  if (PageQueueFull(h, node)) return false;
  if (ShareLock(h.share, h.chatFile, kChatLockOffset, kChatLockLength) != 0) return false;
  ChatSlot slot = ReadSlot(h, node);
  bool queued = !slot.Full();
  if (queued) {
    slot.SetEntry(slot.WriteIndex(), {h.ownNode, std::string(senderName), std::string(message)});
    slot.SetWriteIndex(NextIndex(slot.WriteIndex()));
    WriteSlot(h, node, slot);
  }
  ShareUnlock(h.share, h.chatFile, kChatLockOffset, kChatLockLength);
  // False means either a full queue or, above, a refused lock.
  return queued;
}

bool PageQueueFull(Host& h, int16_t node) { return ReadSlot(h, node).Full(); }

uint8_t NodeStatus(Host& h, int16_t node) {
  // Position 0 exists in the file but is no node, so it is refused too. StatusName shows 99 as
  // "Not Available".
  if (node < 1 || node > h.nodeCount) return 99;
  NodeRecord record;
  ReadShared(h.share, h.nodesFile, record.bytes.data(),
             static_cast<uint32_t>(node * NodeRecord::kSize), NodeRecord::kSize);
  return record.Status();
}

std::string StatusName(uint8_t code) {
  switch (code) {
    case 0: return "Using Main Program";
    case 1: return "Logging In";
    case 2: return "In Chat Mode";
    case 3: return "Chatting with SYSOP";
    case 4: return "Reading Messages";
    case 5: return "Entering a Message";
    case 6: return "Using Files System";
    case 7: return "Using Sysop Program";
    case 50: return "Uploading a File";
    case 51: return "Downloading a File";
    case 52: return "Using a Door Program";
    case 53: return "Logging Off";
    default: return "Not Available";
  }
}

int MinutesBetween(HourMinute later, HourMinute earlier) {
  int minutes = (later.hour * 60 + later.minute) - (earlier.hour * 60 + earlier.minute);
  // A negative difference means midnight lies between the two: from 23:50 to 00:10 is 10 - 1430 =
  // -1420, plus 1440 gives 20. Spans of a day or more cannot be told from shorter ones.
  return minutes < 0 ? minutes + 1440 : minutes;
}

HourMinute GetHourMinute(Clock& clock) { return clock.TimeOfDay(); }

// Only blanks are cut, tabs stay; a text of nothing but blanks becomes empty.
std::string TrimSpaces(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

void UpCaseLetters(std::string& text) {
  for (char& c : text) {
    // Only a to z change, whatever the locale; bytes above 127 stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void AddTrailingBackslash(std::string& dir) {
  // An empty directory stays empty: a lone "/" would turn a name relative to the current directory
  // into one at the root.
  if (!dir.empty() && dir.back() != '/') dir += '/';
}

std::optional<int16_t> PollSettingValue(std::string_view line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  size_t end = line.find_first_of(" \t", start);
  std::string_view number = line.substr(start, end == std::string_view::npos ? end : end - start);
  // from_chars accepts a minus sign but no plus sign, so the plus is taken off first.
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  int16_t value = 0;
  auto [ptr, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The number must fill the whole word and fit 16 bits: "+250 fast" gives 250, while "12x" and
  // "40000" give nothing.
  if (error != std::errc() || ptr != number.data() + number.size() || number.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace ziq
