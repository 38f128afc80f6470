/*
 * Creates a small BBS folder on disk and later edits single nodes in it. RunInit parses its
 * options, settles the node count, builds the system's files in memory with SystemFiles and lets
 * WriteMissingFiles put down those that are absent. RunNode opens an existing node, replaces its
 * CONFIG.SL2 and changes its record in the shared node table under a lock. The parsers return a
 * message or nothing, and Fail turns a message into a line on stderr and the exit code.
 */
#include "hosting/test_bbs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "host/bytes.h"
#include "host/host_files.h"
#include "host/records.h"
#include "terminal/file_names.h"
#include "hosting/caller_name.h"
#include "hosting/installed_files.h"
#include "hosting/serve_seat.h"

namespace ziq {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxNodes = 255;
constexpr uint32_t kNodeLockOffset = 10, kNodeLockLength = 5;
constexpr uint16_t kUserRecordSize = 256;
constexpr uint32_t kUserHeaderSize = 12;

int Fail(const std::string& message) {
  std::fprintf(stderr, "ziqhost: %s\n", message.c_str());
  return 2;
}

// The whole text must be the number: "12x", "+5" and an empty text all give nothing, as does a
// value outside low to high. A leading minus is accepted when the range allows it.
std::optional<long> ParseNumber(std::string_view text, long low, long high) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// Splits at the first colon, and both halves must be whole numbers. "7:5" gives 07:05, "24:00" is
// out of range, and "7:05:10" fails because "05:10" is no number.
std::optional<HourMinute> ParseHourMinute(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hour = ParseNumber(text.substr(0, colon), 0, 23);
  auto minute = ParseNumber(text.substr(colon + 1), 0, 59);
  if (!hour || !minute) return std::nullopt;
  return HourMinute{static_cast<uint8_t>(*hour), static_cast<uint8_t>(*minute)};
}

HourMinute Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min)};
}

}  // namespace

// The loop strips trailing slashes but stops at one character, so the root folder stays "/".
// Callers add their own "/" before each name.
std::string AbsoluteDir(const std::string& dir) {
  std::string path = AbsolutePath(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

namespace {

// A node record's name as the options give it: empty leaves the node without
// a caller, a longer one is cut to the record's 25 characters.
std::optional<std::string> UserNameFault(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto fault = TidyCallerName(name).empty()
                   ? std::optional<std::string>("is only blanks")
                   : CallerNameFault(std::string_view(name).substr(0, kCallerNameCap));
  if (!fault) return std::nullopt;
  return "--user: the name \"" + name + "\" " + *fault;
}

// The folder of the running program, read from the link Linux keeps in /proc; the current folder
// stands in when the link cannot be read. RunInit needs it to print the door's command lines.
std::string BuildDir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? AbsoluteDir(".") : self.parent_path().string();
}

std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Creates the file only when nothing stands at its name (not even a link);
// a file that cannot be written whole is removed again.
enum class Made { New, Kept, Failed };
Made MakeNewFile(const std::string& path, const SystemFile& file) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file.program ? 0755 : 0644);
  if (fd < 0) return errno == EEXIST ? Made::Kept : Made::Failed;
  bool ok = true;
  // write may take fewer bytes than asked, so the loop goes on from done. An interrupted call is
  // repeated, and a result of 0 counts as a failure, which keeps the loop from spinning.
  for (size_t done = 0; ok && done < file.content.size();) {
    ssize_t n = write(fd, file.content.data() + done, file.content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The mode given to open is reduced by the umask, so a program gets its execute bits set again
  // here.
  if (ok && file.program) ok = fchmod(fd, 0755) == 0;
  // close comes first in the expression so that it runs even when ok is already false. Its own
  // failure also makes the file count as not written.
  ok = close(fd) == 0 && ok;
  if (ok) return Made::New;
  // unlink may overwrite errno, from which WriteMissingFiles builds its message.
  int cause = errno;
  unlink(path.c_str());
  errno = cause;
  return Made::Failed;
}

// Every option of init and node takes a value.
const std::set<std::string> kInitOptions = {"--nodes", "--user",        "--minutes", "--unlimited",
                                            "--rip",   "--delay-method", "--logon"};
const std::set<std::string> kNodeOptions = {"--user", "--status", "--minutes", "--unlimited",
                                            "--rip",  "--logon"};

// Both parsers take args[++i] right after this check and rely on it for the value being there. The
// value itself is not looked at, so "--user --rip" gives --user the value "--rip".
std::optional<std::string> OptionFault(const std::vector<std::string>& args, size_t i,
                                       const std::set<std::string>& known) {
  if (known.count(args[i]) == 0) {
    return (args[i].rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + args[i];
  }
  if (i + 1 >= args.size()) return args[i] + " needs a value";
  return std::nullopt;
}

struct UserSpec {
  std::string name;
  uint8_t status = 0;
};

// What init was asked for, with the defaults for what was not given. The maps and sets are keyed
// by node number from 1 up, and a node without an entry in minutes gets minutesAll. nodesGiven
// tells a typed "--nodes 4" from the default 4, which matters when the folder already holds a
// system.
struct InitOptions {
  std::string dir;
  int nodes = 4;
  bool nodesGiven = false;
  std::map<int, UserSpec> users;
  int16_t minutesAll = 60;
  std::map<int, int16_t> minutes;
  std::set<int> unlimited, rip;
  uint8_t delayMethod = 2;
  HourMinute logon = Now();
};

// Node numbers in the options are checked once the node count is known.
std::optional<std::string> ParseInit(const std::vector<std::string>& args, InitOptions& o,
                                     std::vector<long>& nodeRefs) {
  if (args.empty() || args[0].rfind("--", 0) == 0) return "init needs a directory";
  o.dir = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& opt = args[i];
    if (auto fault = OptionFault(args, i, kInitOptions)) return fault;
    const std::string& value = args[++i];
    // Only the fixed range is checked here, because --nodes may come later on the line and an
    // existing system may set the count. RunInit compares the collected numbers with the final
    // count.
    auto node = [&](std::string_view text) {
      auto n = ParseNumber(text, 1, kMaxNodes);
      if (n) nodeRefs.push_back(*n);
      return n;
    };
    if (opt == "--nodes") {
      auto n = ParseNumber(value, 1, kMaxNodes);
      if (!n) return "--nodes takes 1 to " + std::to_string(kMaxNodes);
      o.nodes = static_cast<int>(*n);
      o.nodesGiven = true;
    } else if (opt == "--user") {
      size_t eq = value.find('=');
      auto n = eq == std::string::npos ? std::nullopt : node(std::string_view(value).substr(0, eq));
      if (!n) return "--user takes N=NAME[:STATUS]";
      UserSpec user;
      user.name = value.substr(eq + 1);
      // The last colon splits off the status: "3=Ann Lee:2" gives node 3, the name "Ann Lee" and
      // status 2. A name that holds a colon therefore needs a status behind it: "3=A:B" is
      // refused, "3=A:B:0" gives "A:B".
      size_t colon = user.name.rfind(':');
      if (colon != std::string::npos) {
        auto status = ParseNumber(std::string_view(user.name).substr(colon + 1), 0, 255);
        if (!status) return "bad status in --user " + value;
        user.status = static_cast<uint8_t>(*status);
        user.name.resize(colon);
      }
      UpCaseLetters(user.name);
      if (auto fault = UserNameFault(user.name)) return *fault;
      o.users[static_cast<int>(*n)] = user;
    } else if (opt == "--minutes") {
      size_t eq = value.find('=');
      // "90" sets the minutes for all nodes, "2=90" for node 2 alone, whichever comes first. The
      // range is that of the int16_t they are stored in.
      std::string_view m = eq == std::string::npos ? std::string_view(value)
                                                   : std::string_view(value).substr(eq + 1);
      auto minutes = ParseNumber(m, -32768, 32767);
      if (!minutes) return "--minutes takes M or N=M";
      if (eq == std::string::npos) {
        o.minutesAll = static_cast<int16_t>(*minutes);
      } else {
        auto n = node(std::string_view(value).substr(0, eq));
        if (!n) return "--minutes takes M or N=M";
        o.minutes[static_cast<int>(*n)] = static_cast<int16_t>(*minutes);
      }
    } else if (opt == "--unlimited" || opt == "--rip") {
      auto n = node(value);
      if (!n) return opt + " takes a node number";
      (opt == "--rip" ? o.rip : o.unlimited).insert(static_cast<int>(*n));
    } else if (opt == "--delay-method") {
      auto m = ParseNumber(value, 0, 2);
      if (!m) return "--delay-method takes 0, 1 or 2";
      o.delayMethod = static_cast<uint8_t>(*m);
    } else {  // --logon
      // OptionFault has refused names outside kInitOptions, so --logon is all that is left. A name
      // added to that set needs a branch of its own, or its value would be read as a time.
      auto logon = ParseHourMinute(value);
      if (!logon) return "--logon takes HH:MM";
      o.logon = *logon;
    }
  }
  return std::nullopt;
}

HostConfig NodeConfig(const InitOptions& o, int node, const std::string& dataDir) {
  HostConfig c;
  c.SetOwnNode(static_cast<int16_t>(node));
  c.SetNodeCount(static_cast<int16_t>(o.nodes));
  c.SetVersion(200);
  c.SetDataDir(dataDir);
  c.SetUserRecord(static_cast<uint32_t>(node));
  c.SetLogon(o.logon.hour, o.logon.minute);
  // A node's own minutes win over the common value.
  auto m = o.minutes.find(node);
  c.SetMinutesLeft(m != o.minutes.end() ? m->second : o.minutesAll);
  c.SetUnlimited(o.unlimited.count(node) != 0);
  c.SetRip(o.rip.count(node) != 0);
  c.SetDelayMethod(o.delayMethod);
  return c;
}

// USER.SL2 and ALIAS.SL2: the 12-byte header (record size, data start) and
// one zero record per node.
std::vector<uint8_t> UserFileBytes(int nodes) {
  // Four nodes make 12 + 4 * 256 = 1036 bytes.
  std::vector<uint8_t> bytes(kUserHeaderSize + kUserRecordSize * static_cast<size_t>(nodes), 0);
  Put16(&bytes[2], kUserRecordSize);
  Put32(&bytes[4], kUserHeaderSize);
  return bytes;
}

// Every file of a new system by its path in the folder: the nodes'
// configurations, the host files, the door's sample files and its manual.
std::vector<SystemFile> SystemFiles(const InitOptions& o, const std::string& dataDir,
                                    const std::string& manual) {
  std::vector<SystemFile> files;
  for (int n = 1; n <= o.nodes; ++n) {
    HostConfig c = NodeConfig(o, n, dataDir);
    files.push_back({"node" + std::to_string(n) + "/CONFIG.SL2",
                     std::string(c.bytes.begin(), c.bytes.end())});
  }
  std::vector<uint8_t> table;
  // Counting starts at 0 so that record n stands at n times the record size, the offset RunNode
  // uses. Four nodes thus make five records, and record 0 keeps its defaults because no option can
  // name node 0.
  for (int n = 0; n <= o.nodes; ++n) {
    NodeRecord r;
    auto user = o.users.find(n);
    if (user != o.users.end()) {
      r.SetUserName(user->second.name);
      r.SetStatus(user->second.status);
    }
    table.insert(table.end(), r.bytes.begin(), r.bytes.end());
  }
  std::vector<uint8_t> chat;
  // One slot more than there are nodes here too, starting with number 0.
  for (int n = 0; n <= o.nodes; ++n) {
    ChatSlot slot;
    chat.insert(chat.end(), slot.bytes.begin(), slot.bytes.end());
  }
  std::vector<uint8_t> users = UserFileBytes(o.nodes);
  files.push_back({"data/NODES.SL2", Bytes(table)});
  files.push_back({"data/CHAT.SL2", Bytes(chat)});
  files.push_back({"data/USER.SL2", Bytes(users)});
  files.push_back({"data/ALIAS.SL2", Bytes(users)});
  // The sample paths are relative to the door's folder, hence the prefix. The returned vector
  // lives until the loop ends, so its elements can be moved out.
  for (SystemFile& f : SampleDoorFiles()) {
    f.path = "door/" + f.path;
    files.push_back(std::move(f));
  }
  if (!manual.empty()) files.push_back({"door/QX_ZIQ.DOC", manual});
  return files;
}

// QX_ZIQ.DOC as this program's install holds it; empty when it is missing.
std::string SysopManual() {
  std::string dir = ShippedFilesDir();
  std::ifstream in(dir + "/QX_ZIQ.DOC", std::ios::binary);
  std::stringstream text;
  // With an empty dir the path above would point into the root folder, so whatever was opened
  // there is not used.
  if (!dir.empty() && in) text << in.rdbuf();
  return text.str();
}

// An option that was not given stays empty, and RunNode then leaves that value as the files hold
// it.
struct NodeOptions {
  std::optional<std::string> user;
  std::optional<uint8_t> status;
  std::optional<int16_t> minutes;
  std::optional<bool> unlimited, rip;
  std::optional<HourMinute> logon;
};

std::optional<std::string> ParseNodeOptions(const std::vector<std::string>& args, NodeOptions& o) {
  // The folder and the node number take the first two places.
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& opt = args[i];
    if (auto fault = OptionFault(args, i, kNodeOptions)) return fault;
    const std::string& value = args[++i];
    if (opt == "--user") {
      o.user = value;
      UpCaseLetters(*o.user);
      if (auto fault = UserNameFault(*o.user)) return *fault;
    } else if (opt == "--status") {
      auto s = ParseNumber(value, 0, 255);
      if (!s) return "--status takes 0 to 255";
      o.status = static_cast<uint8_t>(*s);
    } else if (opt == "--minutes") {
      auto m = ParseNumber(value, -32768, 32767);
      if (!m) return "--minutes takes a number of minutes";
      o.minutes = static_cast<int16_t>(*m);
    } else if (opt == "--unlimited" || opt == "--rip") {
      // Unlike in init, the value is a switch and not a node number, so a flag can also be turned
      // off.
      auto flag = ParseNumber(value, 0, 1);
      if (!flag) return opt + " takes 0 or 1";
      (opt == "--rip" ? o.rip : o.unlimited) = *flag == 1;
    } else {  // --logon
      o.logon = ParseHourMinute(value);
      if (!o.logon) return "--logon takes HH:MM";
    }
  }
  return std::nullopt;
}

}  // namespace

// The order matters: the node count must be final before the node numbers are checked and the
// files are built, and the argument checks come before anything is created. On an existing system
// the options shape just the files that are missing, since WriteMissingFiles leaves the others
// alone.
int RunInit(const std::vector<std::string>& args) {
  InitOptions o;
  std::vector<long> nodeRefs;
  if (auto error = ParseInit(args, o, nodeRefs)) return Fail(*error);
  std::string dir = AbsoluteDir(o.dir);
  std::string ignored;
  if (int existing = SystemNodeCount(dir, ignored); existing > 0) {
    if (o.nodesGiven && o.nodes != existing) {
      return Fail(dir + " already holds a system of " + std::to_string(existing) +
                  " nodes; init keeps it as it is and makes no other number of nodes there");
    }
    // The existing count replaces the default, so a system of 2 nodes does not grow to 4. The
    // check below then refuses "--user 3=ANN" there.
    o.nodes = existing;
  }
  for (long n : nodeRefs) {
    if (n > o.nodes) return Fail("node " + std::to_string(n) + " is beyond --nodes " + std::to_string(o.nodes));
  }
  std::string dataDir = dir + "/data/";
  // The limit counts the closing "/", which is part of the stored path.
  if (dataDir.size() > HostConfig::kDataDirCap) {
    return Fail("the data directory " + dataDir + " is longer than " +
                std::to_string(HostConfig::kDataDirCap) +
                " characters, which CONFIG.SL2 cannot hold; choose a shorter DIR");
  }
  std::string manual = SysopManual();
  if (manual.empty()) {
    std::fprintf(stderr, "ziqhost: QX_ZIQ.DOC is not installed beside this program; the door folder goes without it\n");
  }
  std::vector<std::string> kept;
  std::string error;
  std::error_code ec;
  // create_directories also returns false when the folder is already there, so ec decides whether
  // it failed.
  if (!fs::create_directories(dir + "/spool", ec) && ec) {
    return Fail("cannot make " + dir + "/spool: " + ec.message());
  }
  if (!WriteMissingFiles(dir, SystemFiles(o, dataDir, manual), kept, error)) return Fail(error);
  for (const std::string& path : kept) std::printf("kept %s\n", path.c_str());
  std::string build = BuildDir();
  // One shell command per node, ready to paste; the spool and node folders are passed with their
  // closing "/".
  for (int n = 1; n <= o.nodes; ++n) {
    std::printf("cd %s/door && %s/qx_ziq %s/spool/ MAIN %s/node%d/\n", dir.c_str(), build.c_str(),
                dir.c_str(), dir.c_str(), n);
  }
  return 0;
}

// Stops at the first failure and leaves the files written so far in place. A second run reports
// those as kept and goes on with the rest.
bool WriteMissingFiles(const std::string& dir, const std::vector<SystemFile>& files,
                       std::vector<std::string>& kept, std::string& error) {
  std::error_code ec;
  for (const SystemFile& f : files) {
    std::string path = dir + "/" + f.path;
    if (!ec) fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) {
      error = "cannot make the folders of " + path + ": " + ec.message();
      return false;
    }
    Made made = MakeNewFile(path, f);
    if (made == Made::Failed) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    if (made == Made::Kept) kept.push_back(path);
  }
  return true;
}

// Checks the arguments and that CONFIG.SL2 exists before opening anything. A failed rewrite of the
// configuration is reported at the very end, so the node record is still handled and the host
// files are closed first.
int RunNode(const std::vector<std::string>& args) {
  if (args.size() < 2) return Fail("node needs a directory and a node number");
  auto node = ParseNumber(args[1], 1, kMaxNodes);
  if (!node) return Fail("bad node number " + args[1]);
  NodeOptions o;
  if (auto error = ParseNodeOptions(args, o)) return Fail(*error);
  std::string nodeDir = AbsoluteDir(args[0]) + "/node" + std::to_string(*node) + "/";
  if (!fs::exists(FindFileNoCase(nodeDir + "CONFIG.SL2"))) {
    return Fail("no CONFIG.SL2 in " + nodeDir);
  }

  Terminal terminal;
  terminal.clock = &SystemClock();
  Host host;
  StartHostFiles(host, terminal);
  host.hostDir = nodeDir;
  if (!OpenHostFiles(host, kOpenConfig | kOpenNodes)) return Fail("cannot open the host files of " + nodeDir);

  // This asks whether an option was given, not what it holds: "--rip 0" counts as a change
  // although its value is false.
  bool configChanged = o.minutes || o.unlimited || o.rip || o.logon;
  if (o.minutes) host.config.SetMinutesLeft(*o.minutes);
  if (o.unlimited) host.config.SetUnlimited(*o.unlimited);
  if (o.rip) host.config.SetRip(*o.rip);
  if (o.logon) host.config.SetLogon(o.logon->hour, o.logon->minute);
  // Copied now because the message after CloseHostFiles still needs it.
  std::string configName = host.configFile.name;
  bool configOk = !configChanged ||
                  ReplaceFileAtomically(configName, std::string(host.config.bytes.begin(),
                                                                host.config.bytes.end()));

  if (o.user || o.status) {
    NodeRecord r;
    uint32_t offset = static_cast<uint32_t>(host.ownNode) * NodeRecord::kSize;
    // The lock spans both the read and the write, so a change made under the same lock by another
    // process is not lost in between. The whole record is written back, with just the given fields
    // altered.
    ShareLock(host.share, host.nodesFile, kNodeLockOffset, kNodeLockLength);
    ReadShared(host.share, host.nodesFile, r.bytes.data(), offset, NodeRecord::kSize);
    if (o.user) r.SetUserName(*o.user);
    if (o.status) r.SetStatus(*o.status);
    WriteShared(host.share, host.nodesFile, r.bytes.data(), offset, NodeRecord::kSize);
    ShareUnlock(host.share, host.nodesFile, kNodeLockOffset, kNodeLockLength);
  }
  CloseHostFiles(host);
  return configOk ? 0 : Fail("cannot rewrite " + configName);
}

}  // namespace ziq
