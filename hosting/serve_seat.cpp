/*
 * Fills in and clears the files that tell a door who sits on a node. Seating a caller rewrites the
 * node's CONFIG.SL2 first and then its slot in the shared NODES.SL2; freeing touches only that
 * slot. Both go through one read-change-write helper that works under a byte-range lock.
 * SeatLedger keeps a list of seated nodes on disk beside them, so its Open must succeed before
 * Seated or Freed is called, and what an earlier list names is freed there. Failures come back as
 * false or 0 with a message in error.
 */
#include "hosting/serve_seat.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "host/host_files.h"
#include "host/records.h"
#include "host/shared_file.h"
#include "terminal/file_names.h"

namespace ziq {
namespace {

// The door's node-table lock: bytes 10 to 14 of NODES.SL2.
constexpr uint32_t kNodeLockOffset = 10, kNodeLockLength = 5;
// With 100 ms between tries, 46 tries wait about 4.6 seconds at the longest.
constexpr int kLockAttempts = 46;
constexpr long kLockRetryNanos = 100L * 1000 * 1000;

std::string NodeDir(const std::string& dir, int node) {
  return dir + "/node" + std::to_string(node) + "/";
}

std::string ConfigPath(const std::string& dir, int node) {
  return FindFileNoCase(NodeDir(dir, node) + "CONFIG.SL2");
}

// Loops because pread may return fewer bytes than asked or be interrupted by a signal. End of file
// before size bytes counts as failure, so a short file is never taken for a whole one.
bool ReadWhole(int fd, uint8_t* buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Uses pwrite with its own offset, so the file position left by earlier reads does not matter.
// With size 0 it writes nothing and succeeds.
bool WriteWhole(int fd, const uint8_t* buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadConfig(const std::string& dir, int node, HostConfig& config, std::string& error) {
  std::string path = ConfigPath(dir, node);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ReadWhole(fd, config.bytes.data(), config.bytes.size(), 0);
  if (fd >= 0) close(fd);
  // The system's reason is added only when the open failed; a file that is too short sets no errno
  // worth showing.
  if (!ok) error = "cannot read " + path + (fd < 0 ? std::string(": ") + std::strerror(errno) : "");
  return ok;
}

bool WriteConfig(const std::string& dir, int node, const HostConfig& config,
                 std::string& error) {
  std::string path = ConfigPath(dir, node);
  std::string content(config.bytes.begin(), config.bytes.end());
  if (ReplaceFileAtomically(path, content)) return true;
  error = "cannot write " + path;
  return false;
}

void LockNodeTable(int fd) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (SystemLockService().Lock(fd, kNodeLockOffset, kNodeLockLength) == 0) return;
    timespec pause{0, kLockRetryNanos};
    nanosleep(&pause, nullptr);
  }
  // Like the doors: after the retries the change goes ahead without the lock.
}

// Reads, changes and writes back one node record under the node-table lock;
// the record's other bytes are carried through unchanged.
template <typename Change>
bool ChangeNodeRecord(const std::string& dir, int node, Change change, std::string& error) {
  // The configuration is read for its data folder alone, which is where the node table lies.
  HostConfig config;
  if (!ReadConfig(dir, node, config, error)) return false;
  std::string path = FindFileNoCase(config.DataDir() + "NODES.SL2");
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  LockNodeTable(fd);
  NodeRecord record;
  // Records are addressed by node number without subtracting one: node 3 starts at 3 * kSize, and
  // slot 0 is never reached for nodes counted from 1.
  off_t offset = static_cast<off_t>(node) * static_cast<off_t>(NodeRecord::kSize);
  // A slot that cannot be read in full, such as one past the end of a shorter table, starts from a
  // default record; the write below then extends the file.
  if (!ReadWhole(fd, record.bytes.data(), record.bytes.size(), offset)) record = NodeRecord{};
  // The read above and the write below must both stay between lock and unlock, or a door's change
  // to the same record could be overwritten with old bytes.
  change(record);
  bool ok = WriteWhole(fd, record.bytes.data(), record.bytes.size(), offset);
  SystemLockService().Unlock(fd, kNodeLockOffset, kNodeLockLength);
  close(fd);
  if (!ok) error = "cannot write " + path;
  return ok;
}

// The list is a few short lines; a file far longer is not one the host wrote.
constexpr size_t kSeatListCap = 64 * 1024;
// Limits for the warning text: at most 5 dropped entries are quoted, each cut to its first 20
// bytes.
constexpr size_t kEntriesShown = 5, kEntryShown = 20;

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

// The node an entry names, or 0 when it names none of this system's.
int EntryNode(std::string_view entry, int nodeCount) {
  // Three digits at most keeps the sum below far from overflow and limits entries to node 999.
  // Leading zeros pass: "007" gives node 7.
  if (entry.empty() || entry.size() > 3) return 0;
  int node = 0;
  for (char c : entry) {
    if (c < '0' || c > '9') return 0;
    node = node * 10 + (c - '0');
  }
  // With nodeCount 4, "4" gives 4, while "0" and "12" both give 0 and end up among the dropped
  // entries.
  return node >= 1 && node <= nodeCount ? node : 0;
}

// An entry as a log line may show it: printable ASCII, the rest as \xNN, cut short.
std::string Shown(std::string_view entry) {
  std::string text = "\"";
  for (size_t i = 0; i < entry.size() && i < kEntryShown; ++i) {
    const auto c = static_cast<unsigned char>(entry[i]);
    // Quotes and backslashes are escaped too, so the closing quote and each \x sequence in the log
    // line stay unambiguous.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text + (entry.size() > kEntryShown ? "...\"" : "\"");
}

std::string DroppedText(const std::string& path, const std::vector<std::string_view>& dropped,
                        bool cut, int nodeCount) {
  std::string text = path + ": dropped " + std::to_string(dropped.size()) + " entr" +
                     (dropped.size() == 1 ? "y" : "ies") + " naming no node of this system (nodes 1 to " +
                     std::to_string(nodeCount) + ")";
  // With 7 dropped entries the count says 7, the first 5 are quoted and " and more" stands for the
  // other 2.
  for (size_t i = 0; i < dropped.size() && i < kEntriesShown; ++i) {
    text += (i == 0 ? ": " : ", ") + Shown(dropped[i]);
  }
  if (dropped.size() > kEntriesShown) text += " and more";
  if (cut) text += "; what lies past the first 64 KiB is ignored";
  return text;
}

}  // namespace

int SystemNodeCount(const std::string& dir, std::string& error) {
  HostConfig config;
  // Node 1's folder stands for the whole system: if its configuration cannot be read, the folder
  // is reported as holding none.
  if (!ReadConfig(dir, 1, config, error)) {
    error = dir + " holds no Ziqtalk system (" + error + "); make one with: ziqhost init " + dir;
    return 0;
  }
  if (config.NodeCount() < 1) {
    error = ConfigPath(dir, 1) + " names no nodes";
    return 0;
  }
  return config.NodeCount();
}

bool SeatCaller(const std::string& dir, int node, const CallerSeat& seat, std::string& error) {
  HostConfig config;
  if (!ReadConfig(dir, node, config, error)) return false;
  // Clamped before the cast because the field has 16 bits: 40000 becomes 32767 and -5 becomes 0
  // instead of wrapping.
  config.SetMinutesLeft(static_cast<int16_t>(std::clamp(seat.minutes, 0, 32767)));
  if (seat.unlimited) config.SetUnlimited(*seat.unlimited);
  if (seat.rip) config.SetRip(*seat.rip);
  config.SetLogon(seat.logon.hour, seat.logon.minute);
  // The node record is changed only after the configuration is written, so a failure here leaves
  // NODES.SL2 as it was.
  if (!WriteConfig(dir, node, config, error)) return false;
  std::string name = seat.name;
  UpCaseLetters(name);
  return ChangeNodeRecord(
      dir, node,
      [&name](NodeRecord& r) {
        r.SetUserName(name);
        r.SetStatus(0);
        r.SetChannel("");
      },
      error);
}

bool FreeSeat(const std::string& dir, int node, std::string& error) {
  return ChangeNodeRecord(
      dir, node,
      [](NodeRecord& r) {
        r.SetUserName("");
        r.SetStatus(0);
        r.SetChannel("");
      },
      error);
}

SeatLedger::~SeatLedger() {
  if (fd_ < 0) return;
  // An orderly end leaves an empty list, so the next host has nothing to clear. Closing the
  // descriptor afterwards also gives up the lock.
  nodes_.clear();
  Write();
  close(fd_);
}

bool SeatLedger::Open(const std::string& dir, int nodeCount, std::string& warning,
                      std::string& error) {
  std::string path = dir + "/ziqhost.seats";
  // Never waits at the open: a FIFO put there is found out before it is read.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + " is " + KindOf(st.st_mode) +
            ", not the host's list of seated nodes; move it away and start again";
    close(fd_);
    fd_ = -1;
    return false;
  }
  // The lock is taken before the list is read, so a second host cannot free nodes the first has
  // callers on. It lasts as long as fd_ stays open.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    error = "another ziqhost serve is hosting " + dir;
    close(fd_);
    fd_ = -1;
    return false;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; text.size() < kSeatListCap && (n = read(fd_, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  const bool cut = text.size() >= kSeatListCap;
  // The dropped entries are views into text, which therefore must stay unchanged until the warning
  // has been built.
  std::vector<std::string_view> dropped;
  std::string_view rest(text);
  while (!rest.empty()) {
    // A last line without a newline still counts: find gives npos, and min turns that into the end
    // of the text.
    size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (entry.empty()) continue;
    int node = EntryNode(entry, nodeCount);
    if (node == 0) {
      dropped.push_back(entry);
    } else if (!FreeSeat(dir, node, error)) {
      return false;
    }
  }
  if (!dropped.empty() || cut) warning = DroppedText(path, dropped, cut, nodeCount);
  // Nothing is seated yet, so nodes_ is empty and this wipes the entries handled above.
  Write();
  return true;
}

void SeatLedger::Seated(int node) {
  // The set ignores a node seated twice. Writing at once is what lets the list survive a host that
  // is killed.
  nodes_.insert(node);
  Write();
}

void SeatLedger::Freed(int node) {
  nodes_.erase(node);
  Write();
}

// The list is small: rewritten whole at every change.
void SeatLedger::Write() {
  std::string text;
  for (int node : nodes_) text += std::to_string(node) + "\n";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // Truncated first because a shorter list would otherwise keep the tail of the longer one: "1\n"
  // over "1\n12\n" would still name node 12.
  if (ftruncate(fd_, 0) != 0) return;
  WriteWhole(fd_, bytes.data(), bytes.size(), 0);
}

DoorCommand DoorForNode(const std::string& dir, int node) {
  DoorCommand command;
  command.program = ProgramDirectory() + "/qx_ziq";
  // The spool and node folders are passed with a trailing slash, which NodeDir already adds for
  // the node.
  command.args = {dir + "/spool/", "MAIN", NodeDir(dir, node)};
  command.cwd = dir + "/door";
  return command;
}

std::string ProgramDirectory() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  // readlink adds no terminating zero, so the length has to come from its return value.
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  // Only the folder is kept, without its slash: "/opt/z/ziqhost" gives "/opt/z".
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace ziq
