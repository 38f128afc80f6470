#include "hosting/door32.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "host/host_files.h"
#include "terminal/file_names.h"
#include "hosting/caller_name.h"
#include "hosting/door32_drop_file.h"
#include "hosting/serve_bridge.h"
#include "hosting/serve_seat.h"
#include "hosting/telnet_link.h"
#include "hosting/test_bbs.h"

namespace ziq {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kBadArguments = 2;
constexpr int kCannotRun = 3;
constexpr size_t kDropFileLimit = 64 * 1024;
constexpr auto kDoorGrace = std::chrono::seconds(10);
constexpr auto kFlushGrace = std::chrono::seconds(5);

struct Door32Options {
  std::string dropFile;
  std::string dir;
  int nodes = 4;
  bool realName = false;
};

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "ziqhost door32: %s\n", message.c_str());
  return code;
}

std::optional<std::string> ParseOptions(const std::vector<std::string>& args, Door32Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--real-name") {
      o.realName = true;
    } else if ((a == "--bbs" || a == "--nodes") && i + 1 >= args.size()) {
      return a + " needs a value";
    } else if (a == "--bbs" || a == "--nodes") {
      const std::string& value = args[++i];
      if (a == "--bbs") {
        o.dir = value;
        continue;
      }
      int n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 255) {
        return "--nodes takes 1 to 255";
      }
      o.nodes = n;
    } else if (!a.empty() && a[0] != '-' && o.dropFile.empty()) {
      o.dropFile = a;
    } else {
      return (!a.empty() && a[0] == '-' ? "unknown option " : "unexpected argument ") + a;
    }
  }
  if (o.dropFile.empty()) return "no drop file given";
  o.dir = AbsoluteDir(o.dir.empty() ? "." : o.dir);
  return std::nullopt;
}

// The drop file by the name given, whatever the letter case; a folder given
// instead stands for the DOOR32.SYS inside it.
std::optional<std::string> ReadDropFile(const std::string& given, std::string& path) {
  std::error_code ec;
  path = fs::is_directory(given, ec) ? FindFileNoCase(given + "/DOOR32.SYS") : FindFileNoCase(given);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kDropFileLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::optional<std::string> CallerName(const DropFile& drop, bool realName) {
  std::string name = TidyCallerName(realName || drop.alias.empty() ? drop.realName : drop.alias);
  if (name.empty()) return std::nullopt;
  return name;
}

// Makes the shared system with `ziqhost init`'s own code on first use. The
// folder is locked meanwhile, so two nodes starting at once make it once.
bool EnsureSystem(const Door32Options& o, std::string& error) {
  std::error_code ec;
  fs::create_directories(o.dir, ec);
  int lock = open(o.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0) {
    error = "cannot open " + o.dir + ": " + std::strerror(errno);
    return false;
  }
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  bool ok = true;
  if (SystemNodeCount(o.dir, error) == 0) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(STDERR_FILENO, STDOUT_FILENO);  // init's listing is for a log, not the caller
      int code = RunInit({o.dir, "--nodes", std::to_string(o.nodes)});
      std::fflush(stdout);
      _exit(code);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) error = "cannot make the Ziqtalk system in " + o.dir;
  }
  close(lock);
  return ok;
}

int ExitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The door's end and the signals that end the visit (SIGHUP, SIGTERM) as a
// descriptor to poll. Keyboard signals of the caller's terminal (SIGINT,
// SIGQUIT) are taken here and left to the door, which gets them too.
int WatchSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// Drains the signal descriptor; true when a signal asked the visit to end.
// Answers the door's exit status in status once it has been reaped.
bool TakeSignals(int signals, pid_t door, std::optional<int>& status) {
  bool stop = false;
  signalfd_siginfo info{};
  while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGHUP || info.ssi_signo == SIGTERM) stop = true;
  }
  int s = 0;
  if (!status && waitpid(door, &s, WNOHANG) == door) status = s;
  return stop;
}

int PollMillis(const std::optional<Steady::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Steady::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// The door on this process's own standard input and output. A hang-up or
// termination signal reaches the door as a hang-up; one that does not leave
// in time is killed.
int RunOnStdio(const DoorCommand& command) {
  int signals = WatchSignals();
  pid_t door = fork();
  if (door == 0) {
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(command.cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> args = command.args;
    std::vector<char*> argv = {const_cast<char*>(command.program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(command.program.c_str(), argv.data());
    _exit(127);
  }
  if (door < 0) return Fail(kCannotRun, "cannot start the door");
  std::optional<int> status;
  std::optional<Steady::time_point> deadline;
  while (!status) {
    pollfd p{signals, POLLIN, 0};
    poll(&p, 1, PollMillis(deadline));
    if (TakeSignals(signals, door, status) && !deadline) {
      kill(door, SIGHUP);
      deadline = Steady::now() + kDoorGrace;
    }
    if (!status && deadline && Steady::now() >= *deadline) {
      kill(-door, SIGKILL);
      kill(door, SIGKILL);
      deadline = Steady::now() + kDoorGrace;
    }
  }
  close(signals);
  return ExitCodeOf(*status);
}

// The socket of the BBS as it was lent: its blocking mode and whether it
// sends small writes at once.
struct LentSocket {
  int flags;
  int atOnce;
};

LentSocket Borrow(int socket) {
  LentSocket lent{fcntl(socket, F_GETFL), SendsAtOnce(socket)};
  fcntl(socket, F_SETFL, lent.flags | O_NONBLOCK);
  fcntl(socket, F_SETFD, FD_CLOEXEC);  // the door talks to its pty only
  if (lent.atOnce == 0) SetSendsAtOnce(socket, true);
  return lent;
}

void HandBack(int socket, const LentSocket& lent) {
  fcntl(socket, F_SETFL, lent.flags);
  if (lent.atOnce == 0) SetSendsAtOnce(socket, false);
}

// The door on a pty bridged to the caller's socket, which belongs to the BBS:
// it is handed back as it was (settings restored, never shut down). The
// bridge's link speaks on a second descriptor of the socket, so closing it
// leaves the BBS's own open.
int RunOnSocket(const DoorCommand& command, int socket) {
  int signals = WatchSignals();
  const LentSocket lent = Borrow(socket);
  TelnetLink link(fcntl(socket, F_DUPFD_CLOEXEC, 0), {"telnet", PeerOf(socket), Charset::Cp437});
  Bridge b;
  b.link = &link;
  if (link.Open()) b.door = StartOnPty(command, 80, 25, b.master);
  if (b.door < 0) {
    HandBack(socket, lent);
    return Fail(kCannotRun, "cannot start the door");
  }
  std::optional<int> status;
  std::optional<Steady::time_point> deadline;
  bool hungUp = false, flushing = false;
  for (;;) {
    std::vector<pollfd> fds = {{signals, POLLIN, 0}};
    BridgePollEntries(b, fds);
    poll(fds.data(), fds.size(), PollMillis(deadline));
    ServiceBridge(b, fds);
    bool stop = TakeSignals(signals, b.door, status);
    auto now = Steady::now();
    if (status) {  // the door has ended: its last output, then done
      ClosePty(b);
      link.Flush();
      if (!link.Open() || link.OutputEmpty()) break;
      if (!flushing) deadline = now + kFlushGrace;
      flushing = true;
      if (now >= *deadline) break;
      continue;
    }
    if ((stop || !link.Open() || b.master < 0) && !hungUp) {
      ClosePty(b);  // the door sees the hang-up
      hungUp = true;
      deadline = now + kDoorGrace;
    } else if (hungUp && now >= *deadline) {
      kill(-b.door, SIGKILL);
      deadline = now + kDoorGrace;
    }
  }
  HandBack(socket, lent);
  close(signals);
  return ExitCodeOf(*status);
}

bool IsSocket(long handle) {
  struct stat st {};
  return handle > 0 && handle <= 65535 && fstat(static_cast<int>(handle), &st) == 0 &&
         S_ISSOCK(st.st_mode);
}

}  // namespace

int Door32Command(const std::vector<std::string>& args) {
  Door32Options o;
  if (auto error = ParseOptions(args, o)) return Fail(kBadArguments, *error);
  std::string path;
  std::optional<std::string> text = ReadDropFile(o.dropFile, path);
  if (!text) return Fail(kCannotRun, "cannot read the drop file " + path);
  DropFile drop;
  std::string error;
  if (!ParseDropFile(*text, drop, error)) return Fail(kCannotRun, path + ": " + error);
  std::optional<std::string> name = CallerName(drop, o.realName);
  if (!name) return Fail(kCannotRun, path + ": the caller has no name (lines 6 and 7)");
  if (auto fault = CallerNameFault(*name)) {
    return Fail(kCannotRun, path + ": the caller's name \"" + *name + "\" " + *fault);
  }
  bool socket = drop.commType == DropFile::kTelnet && !DropFile::IsStandardIo(drop.handle);
  if (socket && !IsSocket(drop.handle)) {
    return Fail(kCannotRun, path + ": line 2 (comm handle) is " + std::to_string(drop.handle) +
                                ", which is not an open socket of this program");
  }

  if (!EnsureSystem(o, error)) return Fail(kCannotRun, error);
  int nodeCount = SystemNodeCount(o.dir, error);
  if (nodeCount == 0) return Fail(kCannotRun, error);
  if (drop.node < 1 || drop.node > nodeCount) {
    return Fail(kCannotRun, path + ": node " + std::to_string(drop.node) +
                                " is out of range; the Ziqtalk system in " + o.dir + " has nodes 1 to " +
                                std::to_string(nodeCount) +
                                " (--nodes sets the count when the system is first made)");
  }
  int node = static_cast<int>(drop.node);
  CallerSeat seat;
  seat.name = *name;
  seat.minutes = static_cast<int>(std::clamp(drop.minutesLeft, 0L, 32767L));
  seat.rip = drop.rip;
  seat.unlimited = false;
  seat.logon = SystemClock().TimeOfDay();
  if (!SeatCaller(o.dir, node, seat, error)) return Fail(kCannotRun, error);

  DoorCommand command = DoorForNode(o.dir, node);
  int code = socket ? RunOnSocket(command, static_cast<int>(drop.handle)) : RunOnStdio(command);
  if (!FreeSeat(o.dir, node, error)) Fail(kCannotRun, error);
  return code;
}

}  // namespace ziq
