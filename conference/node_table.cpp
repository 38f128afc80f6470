/*
 * Reads, writes and searches the node records that the doors share. ReadNode and WriteNode take no
 * lock themselves: a caller that changes a record holds LockNodeTable from the read to the write,
 * or another door's change in between would be lost. Searches compare names as CallerName gives
 * them, not the raw record. The clearing at a fatal end goes past the shared-file helpers and
 * works on the file descriptor directly.
 */
#include "conference/node_table.h"

#include <unistd.h>

#include "conference/main_loop.h"
#include "host/shared_file.h"
#include "terminal/line_input.h"

namespace ziq {
namespace {

// These five bytes stand for the whole table, so the lock holds off only those who lock the same
// range.
constexpr uint32_t kLockOffset = 10;
constexpr uint32_t kLockLength = 5;

bool ValidNode(const Door& d, int16_t n) { return n >= 1 && n <= d.host.nodeCount; }

// Nodes count from 1, so the first kSize bytes belong to no node; node 3 starts at 3 * kSize.
uint32_t RecordOffset(int16_t n) { return static_cast<uint32_t>(n) * NodeRecord::kSize; }

}  // namespace

// A number outside the table (a damaged CONFIG.SL2) reads as an empty record
// and is never written, so no byte outside the node records is touched.
void ReadNode(Door& d, int16_t n, NodeRecord& record) {
  if (!ValidNode(d, n)) {
    record.bytes.fill(0);
    return;
  }
  ReadShared(d.host.share, d.host.nodesFile, record.bytes.data(), RecordOffset(n),
             static_cast<uint16_t>(NodeRecord::kSize));
}

void WriteNode(Door& d, int16_t n, const NodeRecord& record) {
  if (!ValidNode(d, n)) return;
  WriteShared(d.host.share, d.host.nodesFile, record.bytes.data(), RecordOffset(n),
              static_cast<uint16_t>(NodeRecord::kSize));
}

void LockNodeTable(Door& d) { ShareLock(d.host.share, d.host.nodesFile, kLockOffset, kLockLength); }

void UnlockNodeTable(Door& d) {
  ShareUnlock(d.host.share, d.host.nodesFile, kLockOffset, kLockLength);
}

// Not for use while the table is already locked: it takes and gives up the same range itself.
void ReadNodeLocked(Door& d, int16_t n, NodeRecord& record) {
  LockNodeTable(d);
  ReadNode(d, n, record);
  UnlockNodeTable(d);
}

// Nobody should go on sending lines to a node whose door has ended, yet the
// end must not hang on a file system that is failing already: no retries,
// no waits, no reports.
void ClearChannelAtFatalEnd(Door& d) {
  Host& h = d.host;
  if (!h.nodesOpen || !ValidNode(d, h.ownNode)) return;
  LockService& locks = h.share.locks != nullptr ? *h.share.locks : SystemLockService();
  const int fd = h.nodesFile.fd;
  const bool locking = h.share.multiNodeLocking;
  if (locking && locks.Lock(fd, kLockOffset, kLockLength) != 0) return;
  NodeRecord record;
  const off_t at = RecordOffset(h.ownNode);
  // A short read must not be written back, as the rest of the record would be undefined bytes. A
  // channel that is already empty needs no write.
  if (pread(fd, record.bytes.data(), NodeRecord::kSize, at) ==
          static_cast<ssize_t>(NodeRecord::kSize) &&
      !record.Channel().empty()) {
    record.SetChannel("");
    [[maybe_unused]] ssize_t ignored = pwrite(fd, record.bytes.data(), NodeRecord::kSize, at);
  }
  if (locking) locks.Unlock(fd, kLockOffset, kLockLength);
}

std::string CallerName(const NodeRecord& r) { return OneLineMessage(r.UserName()); }

bool OnChannel(const NodeRecord& r, std::string_view channel) {
  return r.Status() == 2 && r.Channel() == channel;
}

bool InConference(const NodeRecord& r) { return r.Status() == 2 && !r.Channel().empty(); }

std::string CompleteNodeName(Door& d, std::string_view prefix, bool allowSelf) {
  std::string wanted = UpperCase(prefix);
  std::string found;
  NodeRecord scratch;
  LockNodeTable(d);
  // The lock spans the whole scan, and the lowest node number wins: "sy" gives "SYSOP" if that is
  // the first name to fit.
  for (int16_t n = 1; n <= d.host.nodeCount; ++n) {
    ReadNode(d, n, scratch);
    std::string name = UpperCase(CallerName(scratch));
    if (!name.empty() && name.compare(0, wanted.size(), wanted) == 0) {
      found = name;
      break;
    }
  }
  UnlockNodeTable(d);
  if (found.empty() || (!allowSelf && found == d.ownName)) return std::string(kNodeNotFound);
  return found;
}

// With both flags set, a record that meets either condition is enough; with neither, the name
// alone decides. 0 means not found, as nodes count from 1.
int16_t FindNodeByName(Door& d, std::string_view name, bool sameChannel, bool inConference) {
  std::string wanted = TrimSpaces(UpperCase(name));
  NodeRecord scratch;
  for (int16_t n = 1; n <= d.host.nodeCount; ++n) {
    ReadNodeLocked(d, n, scratch);
    bool same = CallerName(scratch) == wanted;
    if (sameChannel && same && scratch.Channel() == d.currentChannel) return n;
    if (inConference && same && InConference(scratch)) return n;
    // An empty name would otherwise find the first record without a user name.
    if (!sameChannel && !inConference && same) return wanted.empty() ? 0 : n;
  }
  return 0;
}

}  // namespace ziq
