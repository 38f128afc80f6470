#include "hosting/serve.h"

#include <netdb.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/host_files.h"
#include "terminal/clock.h"
#include "terminal/console.h"
#include "hosting/name_prompt.h"
#include "hosting/serve_bridge.h"
#include "hosting/serve_seat.h"
#include "hosting/test_bbs.h"
#include "hosting/web_host.h"

namespace ziq {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int kDefaultMinutes = 60;
// How long a hung-up door may take to leave before it is killed, and how long
// the last output may take to reach a caller before the connection is closed.
constexpr auto kDoorGrace = std::chrono::seconds(10);
constexpr auto kFlushGrace = std::chrono::seconds(5);
// A caller who gives no name in this time is let go, so that an idle
// connection does not hold a node for ever.
constexpr auto kNameWait = std::chrono::minutes(2);
// Out of descriptors: accepting waits this long instead of spinning.
constexpr auto kAcceptPause = std::chrono::seconds(1);

enum class Phase { Name, Door, Closing };

struct Caller {
  Bridge bridge;
  std::string peer;
  bool web = false;  // a browser: the door speaks UTF-8
  int node = 0;  // 0: holds none (refused)
  Phase phase = Phase::Name;
  std::string name;
  NamePrompt prompt;
  bool seated = false;
  int doorExit = -1;
  std::optional<Steady::time_point> deadline;
};

using Callers = std::vector<std::unique_ptr<Caller>>;

void Log(const std::string& line) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::printf("%s %s\n", stamp, line.c_str());
  std::fflush(stdout);
}

int Listen(const std::string& address, const std::string& port, std::string& where,
           std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(address.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    error = "cannot use address " + address + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  error = "cannot listen on " + address + " port " + port;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      error += std::string(": ") + std::strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    where = AddressText(reinterpret_cast<sockaddr*>(&bound), length);
  }
  return fd;
}

// Seats telnet and web callers on free nodes and runs a door for each, all in
// one poll loop.
class CallerHost {
 public:
  CallerHost(const ServeOptions& options, int nodeCount, SeatLedger& ledger)
      : options_(options), nodeCount_(nodeCount), ledger_(ledger) {}
  // The web side, when there is one: its listener and the pages' connections.
  void AddWeb(WebHost& web, int listener) {
    web_ = &web;
    webListener_ = listener;
  }
  // A new connection, telnet or (from the web side) a browser's.
  void AddCaller(int socket, const std::string& peer, bool web);
  int Run(int listener, int signals);

 private:
  void Accept();
  void AcceptWeb();
  bool TakeConnection(int listener, int& socket);
  void TakeSignals();
  void Reap();
  void Service(Caller& c, const pollfd& connection, const pollfd& pty);
  void TakeName(Caller& c);
  bool NameInUse(const std::string& name) const;
  void StartDoor(Caller& c);
  void Advance(Caller& c);
  void Close(Caller& c, const std::string& goodbye);
  void Stop();
  int FreeNode() const;
  int PollTimeout() const;

  const ServeOptions& options_;
  int nodeCount_;
  SeatLedger& ledger_;
  int listener_ = -1;
  int signals_ = -1;
  WebHost* web_ = nullptr;
  int webListener_ = -1;
  bool stopping_ = false;
  std::optional<Steady::time_point> acceptPausedUntil_;
  Callers callers_;
};

int CallerHost::FreeNode() const {
  for (int node = 1; node <= nodeCount_; ++node) {
    bool taken = false;
    for (const auto& c : callers_) taken = taken || c->node == node;
    if (!taken) return node;
  }
  return 0;
}

bool CallerHost::TakeConnection(int listener, int& socket) {
  socket = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (socket >= 0) return true;
  if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
    acceptPausedUntil_ = Steady::now() + kAcceptPause;
  }
  return false;  // EAGAIN, or a connection that went away before it was taken
}

void CallerHost::Accept() {
  int fd = -1;
  while (TakeConnection(listener_, fd)) {
    SetSendsAtOnce(fd, true);
    AddCaller(fd, PeerAddress(fd), false);
  }
}

void CallerHost::AcceptWeb() {
  int fd = -1;
  while (TakeConnection(webListener_, fd)) {
    SetSendsAtOnce(fd, true);
    web_->Adopt(fd);
  }
}

void CallerHost::AddCaller(int socket, const std::string& peer, bool web) {
  auto c = std::make_unique<Caller>();
  c->bridge.socket = socket;
  c->peer = peer;
  c->web = web;
  // The door speaks what the host's setting says, a browser's always UTF-8.
  c->prompt = NamePrompt(web ? Charset::Utf8 : CharsetSetting(Charset::Cp437));
  c->node = FreeNode();
  if (c->node == 0) {
    Log("refused " + c->peer + ": all " + std::to_string(nodeCount_) + " nodes are busy");
    Close(*c, "\r\nSorry, all " + std::to_string(nodeCount_) +
                  " lines are busy. Please call again later.\r\n");
  } else {
    Log("connect " + c->peer + " on node " + std::to_string(c->node));
    c->deadline = Steady::now() + kNameWait;
    c->bridge.telnet.Send("\r\nZiqtalk teleconference, node " + std::to_string(c->node) +
                          "\r\n\r\n" + NamePrompt::kAsk);
  }
  FlushToPeer(c->bridge);
  callers_.push_back(std::move(c));
}

bool CallerHost::NameInUse(const std::string& name) const {
  for (const auto& c : callers_) {
    if (c->phase == Phase::Door && c->name == name) return true;
  }
  return false;
}

void CallerHost::TakeName(Caller& c) {
  std::string echo;
  std::optional<std::string> name = c.prompt.Take(c.bridge.telnet.keys, echo);
  if (name && NameInUse(*name)) {
    c.prompt.Refuse(*name + " is already here. Another name, please.", echo);
    name.reset();
  }
  c.bridge.telnet.Send(echo);
  if (!name) return;
  c.name = *name;
  c.bridge.dropLeadingNewline = c.prompt.EndedWithCr();
  StartDoor(c);
}

void CallerHost::StartDoor(Caller& c) {
  c.deadline.reset();
  ledger_.Seated(c.node);  // before the record changes: a crash after it is undone
  CallerSeat seat;
  seat.name = c.name;
  seat.minutes = kDefaultMinutes;
  seat.logon = SystemClock().TimeOfDay();
  std::string error;
  if (!SeatCaller(options_.dir, c.node, seat, error)) {
    Log("node " + std::to_string(c.node) + ": " + error);
    Close(c, "Sorry, this line is out of order. Please call again later.\r\n");
    return;
  }
  c.seated = true;
  c.phase = Phase::Door;
  DoorCommand door = DoorForNode(options_.dir, c.node);
  if (c.web) door.env = {"ZIQ_CHARSET=utf8"};
  c.bridge.door = StartOnPty(door, c.bridge.telnet.columns,
                             c.bridge.telnet.rows, c.bridge.master);
  c.bridge.telnet.sizeChanged = false;
  if (c.bridge.door < 0) {
    Log("node " + std::to_string(c.node) + ": cannot start the door");
    Close(c, "Sorry, the teleconference cannot be started. Please call again later.\r\n");
  }
}

// Queues a last message and lets the connection close once it has gone out.
void CallerHost::Close(Caller& c, const std::string& goodbye) {
  c.phase = Phase::Closing;
  c.bridge.telnet.Send(goodbye);
  c.deadline = Steady::now() + kFlushGrace;
}

void CallerHost::Service(Caller& c, const pollfd& connection, const pollfd& pty) {
  ServiceBridge(c.bridge, connection, pty);
  if (c.phase == Phase::Name) TakeName(c);
  if (c.phase == Phase::Closing) c.bridge.telnet.keys.clear();
  FlushToPeer(c.bridge);
  Advance(c);
}

// Moves a caller on when either side has gone: a hung-up caller hangs up the
// door (killed if it does not leave in time), an ended door closes the
// connection once its last output is sent.
void CallerHost::Advance(Caller& c) {
  if (c.node < 0) return;
  Bridge& b = c.bridge;
  if (b.peerClosed && b.socket >= 0) {
    close(b.socket);
    b.socket = -1;
  }
  if (b.door > 0) {
    if ((b.socket < 0 || b.master < 0) && !c.deadline) {
      ClosePty(b);
      c.deadline = Steady::now() + kDoorGrace;
    }
    return;
  }
  if (c.phase == Phase::Door) {  // the door has been reaped
    ClosePty(b);
    c.phase = Phase::Closing;
    c.deadline = Steady::now() + kFlushGrace;
  }
  if (c.phase == Phase::Name && b.socket >= 0) return;
  if (b.socket >= 0 && !b.telnet.toPeer.Empty()) return;
  if (b.socket >= 0) {
    close(b.socket);
    b.socket = -1;
  }
  if (c.seated) {
    std::string error;
    if (FreeSeat(options_.dir, c.node, error)) {
      ledger_.Freed(c.node);
    } else {
      Log("node " + std::to_string(c.node) + ": " + error);
    }
    c.seated = false;
  }
  if (c.node != 0) {
    Log("disconnect " + c.peer + " on node " + std::to_string(c.node) +
        (c.name.empty() || c.doorExit < 0 ? "" : " " + c.name + ", door exit " +
                                                       std::to_string(c.doorExit)));
  }
  c.node = -1;  // gone: removed from the table by the loop
}

void CallerHost::Reap() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (auto& c : callers_) {
      if (c->bridge.door != pid) continue;
      c->bridge.door = -1;
      c->doorExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      c->deadline.reset();
      Advance(*c);
    }
  }
}

void CallerHost::Stop() {
  if (stopping_) {  // asked twice: no more waiting
    for (auto& c : callers_) {
      if (c->bridge.door > 0) kill(-c->bridge.door, SIGKILL);
    }
    return;
  }
  stopping_ = true;
  close(listener_);
  listener_ = -1;
  if (webListener_ >= 0) close(webListener_);
  webListener_ = -1;
  Log("stopping: hanging up " + std::to_string(callers_.size()) + " connection(s)");
  for (auto& c : callers_) {
    if (c->bridge.socket >= 0) {
      c->bridge.telnet.Send("\r\nThe teleconference host is shutting down. Goodbye.\r\n");
      FlushToPeer(c->bridge);
      close(c->bridge.socket);
      c->bridge.socket = -1;
      c->bridge.peerClosed = true;
    }
    c->deadline.reset();
    Advance(*c);
  }
}

void CallerHost::TakeSignals() {
  signalfd_siginfo info{};
  while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) {
      Reap();
    } else {
      Stop();
    }
  }
}

int CallerHost::PollTimeout() const {
  std::optional<Steady::time_point> next = acceptPausedUntil_;
  for (const auto& c : callers_) {
    if (c->deadline && (!next || *c->deadline < *next)) next = c->deadline;
  }
  if (!next) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Steady::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

int CallerHost::Run(int listener, int signals) {
  listener_ = listener;
  signals_ = signals;
  while (!stopping_ || !callers_.empty()) {
    std::vector<pollfd> fds = {{signals_, POLLIN, 0},
                               {acceptPausedUntil_ ? -1 : listener_, POLLIN, 0},
                               {acceptPausedUntil_ ? -1 : webListener_, POLLIN, 0}};
    for (const auto& c : callers_) {
      pollfd connection, pty;
      BridgePollEntries(c->bridge, connection, pty);
      fds.push_back(connection);
      fds.push_back(pty);
    }
    int timeout = PollTimeout();
    if (web_ != nullptr) web_->AddPollEntries(fds, timeout);
    int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      Log(std::string("poll failed: ") + std::strerror(errno));
      return 1;
    }
    size_t count = callers_.size();  // Accept adds behind these
    for (size_t i = 0; i < count; ++i) Service(*callers_[i], fds[3 + 2 * i], fds[4 + 2 * i]);
    if (web_ != nullptr) web_->Service(fds);
    auto now = Steady::now();
    if (acceptPausedUntil_ && *acceptPausedUntil_ <= now) acceptPausedUntil_.reset();
    for (auto& c : callers_) {
      if (!c->deadline || *c->deadline > now) continue;
      c->deadline.reset();
      if (c->bridge.door > 0) {
        kill(-c->bridge.door, SIGKILL);  // reaped with the next SIGCHLD
        c->deadline = now + kDoorGrace;
      } else if (c->phase == Phase::Name) {
        Close(*c, "\r\nNo name was given. Goodbye.\r\n");
      } else if (c->bridge.socket >= 0) {
        c->bridge.telnet.toPeer.Clear();
        Advance(*c);
      }
    }
    if (fds[0].revents & POLLIN) TakeSignals();
    if (listener_ >= 0 && (fds[1].revents & POLLIN)) Accept();
    if (webListener_ >= 0 && (fds[2].revents & POLLIN)) AcceptWeb();
    std::erase_if(callers_, [](const auto& c) { return c->node < 0; });
  }
  Log("stopped");
  return 0;
}

}  // namespace

bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions& options,
                       std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--port" || a == "--web" || a == "--address") && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (a == "--address") {
        options.address = value;
        continue;
      }
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
        error = a + " needs a number from 0 to 65535";
        return false;
      }
      (a == "--web" ? options.webPort : options.port) = std::to_string(port);
    } else if (!a.empty() && a[0] != '-' && options.dir.empty()) {
      options.dir = AbsoluteDir(a);
    } else {
      error = "unexpected argument " + a;
      return false;
    }
  }
  if (options.dir.empty()) {
    error = "no system folder given";
    return false;
  }
  return true;
}

int RunServe(const ServeOptions& options) {
  std::string error;
  int nodeCount = SystemNodeCount(options.dir, error);
  if (nodeCount == 0) {
    std::fprintf(stderr, "ziqhost serve: %s\n", error.c_str());
    return 1;
  }
  std::string door = DoorForNode(options.dir, 1).program;
  if (access(door.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "ziqhost serve: the door %s is missing (build it first)\n", door.c_str());
    return 1;
  }
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&handled, sig);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int signals = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
  SeatLedger ledger;
  if (!ledger.Open(options.dir, error)) {
    std::fprintf(stderr, "ziqhost serve: %s\n", error.c_str());
    return 1;
  }
  std::string where, webWhere;
  int listener = Listen(options.address, options.port, where, error);
  CallerHost host(options, nodeCount, ledger);
  WebHost web;
  int webListener = -1;
  if (listener >= 0 && !options.webPort.empty()) {
    webListener = Listen(options.address, options.webPort, webWhere, error);
    if (webListener >= 0 &&
        !web.Start(
            InstalledWebFiles(),
            [&host](int socket, const std::string& peer) { host.AddCaller(socket, peer, true); },
            error)) {
      close(webListener);
      webListener = -1;
    }
    if (webListener < 0) {
      close(listener);
      listener = -1;
    }
  }
  if (listener < 0 || signals < 0) {
    std::fprintf(stderr, "ziqhost serve: %s\n", error.c_str());
    return 1;
  }
  Log("listening on " + where + " for " + options.dir + " (" + std::to_string(nodeCount) +
      " nodes); Ctrl-C stops the host");
  if (webListener >= 0) {
    host.AddWeb(web, webListener);
    Log("web page on http://" + webWhere + "/");
  }
  int rc = host.Run(listener, signals);
  close(signals);
  return rc;
}

int ServeCommand(const std::vector<std::string>& args) {
  ServeOptions options;
  std::string error;
  if (!ParseServeOptions(args, options, error)) {
    std::fprintf(stderr, "ziqhost serve: %s\n", error.c_str());
    return 2;
  }
  return RunServe(options);
}

}  // namespace ziq
