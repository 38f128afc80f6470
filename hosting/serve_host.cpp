#include "hosting/serve_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "terminal/clock.h"
#include "hosting/caller_name.h"
#include "hosting/serve_log.h"

namespace ziq {
namespace {

// Out of descriptors or memory: accepting waits this long instead of spinning.
constexpr auto kAcceptPause = std::chrono::seconds(1);
// How long a stopping host goes on driving the ways' sides once its callers
// are gone (a browser's last words, an SSH client's goodbye).
constexpr auto kSidesAtStop = std::chrono::seconds(5);
// Kept free of connections for what the callers held need: a door's pty, the
// node files while a caller is seated, the web side's own.
constexpr int kSpareDescriptors = 16;
constexpr int kAcceptsPerTurn = 64;
// TakeConnection's answer for a connection it took and turned away itself.
constexpr int kTurnedAway = -2;

bool PauseDue(const auto& c, Steady::time_point now) {
  return c.login.PauseUntil() && *c.login.PauseUntil() <= now;
}

bool Polled(const std::vector<pollfd>& fds, size_t at, int fd, short events) {
  return fd >= 0 && at < fds.size() && fds[at].fd == fd && (fds[at].revents & events) != 0;
}

}  // namespace

struct CallerHost::Caller {
  std::unique_ptr<CallerLink> link;
  Bridge bridge;
  CallerLife life;
  int node = 0;  // 0: holds none (not yet greeted, or refused)
  std::string name;
  NamePrompt prompt;
  CallerLogin login;
  uint32_t asked = 0;     // the keeper's question out for this caller
  bool offerTaken = false;  // the way in's offer is being checked
  bool loggedIn = false;    // the way in's offer gave the name (owned names)
  bool seated = false;
};

CallerHost::CallerHost(SeatRules rules, SeatLedger& ledger, ServeLog& log, Now now)
    : rules_(std::move(rules)), ledger_(ledger), log_(log), now_(std::move(now)) {}

CallerHost::~CallerHost() = default;

void CallerHost::AddListener(Listener listener) { listeners_.push_back(std::move(listener)); }

// The caller as the log names them: the way in and the peer's address, then
// the node and the name once known.
std::string CallerHost::Who(const Caller& c) const {
  const CallerOrigin& origin = c.link->Origin();
  std::string who = origin.way + " " + origin.peer.text;
  if (c.node > 0) who += " on node " + std::to_string(c.node);
  if (!c.name.empty()) who += " " + LoggedName(c.name);
  return who;
}

int CallerHost::FreeNode() const {
  for (int node = 1; node <= rules_.nodeCount; ++node) {
    bool taken = false;
    for (const auto& c : callers_) taken = taken || (c->node == node && c->life.stage != Stage::Gone);
    if (!taken) return node;
  }
  return 0;
}

int CallerHost::TakeConnection(Listener& listener) {
  int socket = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (socket >= 0 || (errno != EMFILE && errno != ENFILE) || spareDescriptor_ < 0) return socket;
  // Out of descriptors all the same: the spare one takes the connection long
  // enough to say so.
  close(spareDescriptor_);
  socket = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  const int failure = errno;
  if (socket >= 0) TurnAway(listener, socket, "no descriptor left");
  spareDescriptor_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (socket >= 0) return kTurnedAway;
  errno = failure;
  return -1;
}

// Says why the connection cannot be held and closes it at once; it never
// enters the table.
void CallerHost::TurnAway(Listener& listener, int socket, const std::string& why) {
  log_.Event("refused " + listener.way + " " + PeerOf(socket).text + ": " + why);
  if (!listener.busy.empty()) {
    send(socket, listener.busy.data(), listener.busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  // What the client sent already is read, so closing does not reset the
  // connection before the message arrives.
  shutdown(socket, SHUT_WR);
  char drain[4096];
  while (recv(socket, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
  close(socket);
}

// Takes what has come, up to a bound per turn so that a flood of connections
// never keeps the loop from the callers it holds.
void CallerHost::Accept(Listener& listener) {
  for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
    int fd = TakeConnection(listener);
    if (fd == kTurnedAway) continue;
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        acceptPausedUntil_ = now_() + kAcceptPause;
      }
      return;  // EAGAIN, or a connection that went away before it was taken
    }
    if (fd >= descriptorCeiling_) {
      TurnAway(listener, fd,
               "no room for more connections (descriptor limit " +
                   std::to_string(descriptorCeiling_ + kSpareDescriptors) + ")");
      continue;
    }
    SetSendsAtOnce(fd, true);
    listener.take(fd);
  }
}

void CallerHost::AddCaller(std::unique_ptr<CallerLink> link) {
  auto made = std::make_unique<Caller>();
  Caller& c = *made;
  c.link = std::move(link);
  c.bridge.link = c.link.get();
  c.prompt = NamePrompt(c.link->Origin().charset);
  c.login = CallerLogin(c.link->Origin().charset);
  c.life.Enter(Stage::Opening, now_());
  const std::string& address = c.link->Origin().peer.address;
  const int others = ConnectionsFrom(address);
  callers_.push_back(std::move(made));
  if (rules_.maxPerAddress > 0 && others >= rules_.maxPerAddress) {
    const std::string count = std::to_string(others);
    Refuse(c, count + " connections from " + address + " already",
           "\r\nSorry, there are already " + count +
               " connections from your address. Please call again later.\r\n");
  }
  Settle(c);
}

int CallerHost::ConnectionsFrom(const std::string& address) const {
  return static_cast<int>(std::count_if(callers_.begin(), callers_.end(), [&address](const auto& c) {
    return c->life.stage != Stage::Gone && c->link->Origin().peer.address == address;
  }));
}

void CallerHost::Greet(Caller& c) {
  c.node = FreeNode();
  if (c.node == 0) {
    const std::string count = std::to_string(rules_.nodeCount);
    Refuse(c, "all " + count + " nodes are busy",
           "\r\nSorry, all " + count + " lines are busy. Please call again later.\r\n");
    return;
  }
  log_.Event("connect " + Who(c));
  const std::string hello = "\r\nZiqtalk teleconference, node " + std::to_string(c.node) + "\r\n";
  if (!c.loggedIn) {
    c.life.Enter(Stage::Name, now_());
    c.link->Send(hello + "\r\n" + NamePrompt::kAsk);
    return;
  }
  // The way in's login gave the name: there is no prompt to ask again.
  c.link->Send(hello);
  if (NameInUse(c.name)) {
    Refuse(c, "name in use", "\r\n" + c.prompt.Shown(c.name) + " is already here. Goodbye.\r\n");
  } else if (c.login.MustChoose()) {
    std::string echo;
    c.life.Enter(Stage::Password, now_());
    c.login.StartChoosing(c.name, echo);
    c.link->Send(echo);
  } else {
    Admit(c);
  }
}

bool CallerHost::NameInUse(const std::string& name) const {
  for (const auto& c : callers_) {
    const bool doorRuns = c->life.stage == Stage::Door || c->life.stage == Stage::HangingUp;
    if (doorRuns && SameCallerName(c->name, name)) return true;
  }
  return false;
}

void CallerHost::TakeName(Caller& c) {
  std::string echo;
  std::optional<std::string> name = c.prompt.Take(c.link->keys, echo);
  if (name && NameInUse(*name)) {
    log_.Event("name in use " + Who(c) + " " + LoggedName(*name));
    c.prompt.Refuse(*name + " is already here. Another name, please.", echo);
    name.reset();
  }
  c.link->Send(echo);
  if (!name) return;
  c.name = *name;
  log_.Event("name " + Who(c));
  c.bridge.dropLeadingNewline = c.prompt.EndedWithCr();
  if (keeper_ == nullptr) {
    StartDoor(c);
    return;
  }
  c.life.Enter(Stage::Password, now_());
  c.login.StartWithName(c.name);
  AskKeeper(c);
}

// A name and password the way in was given: anybody is let in as a guest
// (the name prompt follows); with owned names the name is the caller's and
// the password is checked first.
void CallerHost::TakeOffer(Caller& c) {
  const CallerLink::LoginOffer* offer = c.link->Offered();
  if (offer == nullptr || c.offerTaken || c.login.Asking() || c.login.PauseUntil()) return;
  if (keeper_ == nullptr) {
    c.link->AnswerOffer(true);
    return;
  }
  std::string name = TidyCallerName(Cp437OfUtf8(Utf8OfOffered(offer->name)));
  if (std::optional<std::string> fault = CallerNameFault(name)) {
    log_.Event("refused " + Who(c) + ": the name " + LoggedName(name) + " " + *fault);
    c.link->Close();
    return;
  }
  c.name = name;
  c.offerTaken = true;
  c.login.Offer(name, Utf8OfOffered(offer->password));
  AskKeeper(c);
}

void CallerHost::TakePassword(Caller& c) {
  std::string echo;
  c.login.Take(c.link->keys, echo);
  c.link->Send(echo);
  AskKeeper(c);
}

void CallerHost::AskKeeper(Caller& c) {
  std::optional<CallerLogin::Request> request = c.login.TakeRequest();
  if (!request) return;
  c.asked = keeper_->Ask(request->question, request->name, request->password);
  sodium_memzero(request->password.data(), request->password.size());
}

void CallerHost::TakeAnswers(const std::vector<pollfd>& fds) {
  if (keeper_ == nullptr) return;
  pollfd entry = keeperEntry_ < fds.size() ? fds[keeperEntry_] : pollfd{-1, 0, 0};
  for (const PasswordKeeper::Reply& reply : keeper_->Service(entry)) {
    for (auto& c : callers_) {
      if (c->asked != reply.id || c->life.stage == Stage::Gone) continue;
      c->asked = 0;
      if (reply.answer == PasswordKeeper::Answer::Unavailable) {
        log_.Error("error " + Who(*c) + ": " + reply.error);
      }
      std::string echo;
      c->login.Answered(reply.answer, now_(), echo);
      AfterLogin(*c, echo);
      Settle(*c);
    }
  }
}

// Acts on what the password steps came to.
void CallerHost::AfterLogin(Caller& c, const std::string& echo) {
  c.link->Send(echo);
  if (std::string line = c.login.TakeLogLine(); !line.empty()) log_.Event("login " + Who(c) + ": " + line);
  switch (c.login.TakeOutcome()) {
    case CallerLogin::Outcome::Pending:
      break;
    case CallerLogin::Outcome::Allow:
      c.offerTaken = false;
      c.loggedIn = true;
      c.link->AnswerOffer(true);
      break;
    case CallerLogin::Outcome::Deny:
      c.offerTaken = false;
      c.link->AnswerOffer(false);
      break;
    case CallerLogin::Outcome::Seat:
      Admit(c);
      break;
    case CallerLogin::Outcome::NameAgain:
      c.name.clear();
      c.login = CallerLogin(c.link->Origin().charset);
      c.life.Enter(Stage::Name, now_());
      c.link->Send(NamePrompt::kAsk);
      break;
    case CallerLogin::Outcome::Refuse:
      if (c.life.stage == Stage::Opening) {
        c.link->Close();  // no terminal yet to say goodbye on
      } else {
        Leave(c, c.login.Goodbye());
      }
      break;
  }
}

// Seats a caller whose name is theirs, unless it came into use meanwhile.
void CallerHost::Admit(Caller& c) {
  if (!NameInUse(c.name)) {
    StartDoor(c);
  } else if (c.loggedIn) {
    Refuse(c, "name in use", c.prompt.Shown(c.name) + " is already here. Goodbye.\r\n");
  } else {
    log_.Event("name in use " + Who(c));
    std::string echo;
    c.prompt.Refuse(c.name + " is already here. Another name, please.", echo);
    c.name.clear();
    c.login = CallerLogin(c.link->Origin().charset);
    c.life.Enter(Stage::Name, now_());
    c.link->Send(echo);
  }
}

void CallerHost::StartDoor(Caller& c) {
  ledger_.Seated(c.node);  // before the record changes: a crash after it is undone
  CallerSeat seat;
  seat.name = c.name;
  seat.minutes = rules_.minutes;
  seat.unlimited = rules_.unlimited;
  seat.logon = SystemClock().TimeOfDay();
  std::string error;
  if (!SeatCaller(rules_.dir, c.node, seat, error)) {
    log_.Error("error " + Who(c) + ": " + error);
    Leave(c, "Sorry, this line is out of order. Please call again later.\r\n");
    return;
  }
  c.seated = true;
  c.life.Enter(Stage::Door, now_());
  DoorCommand door = DoorForNode(rules_.dir, c.node);
  const bool utf8 = c.link->Origin().charset == Charset::Utf8;
  door.env = {std::string("ZIQ_CHARSET=") + (utf8 ? "utf8" : "cp437")};
  door.openFiles = rules_.doorFiles;
  c.bridge.door = StartOnPty(door, c.link->columns, c.link->rows, c.bridge.master);
  c.link->sizeChanged = false;
  if (c.bridge.door < 0) {
    log_.Error("error " + Who(c) + ": cannot start the door");
    Leave(c, "Sorry, the teleconference cannot be started. Please call again later.\r\n");
    return;
  }
  log_.Event("seated " + Who(c));
}

// Queues a last message and lets the connection close once it has gone out.
void CallerHost::Leave(Caller& c, const std::string& goodbye) {
  c.link->Ending(CallEnd::Refused, goodbye);
  c.link->Send(goodbye);
  c.life.Enter(Stage::Closing, now_());
}

void CallerHost::Refuse(Caller& c, const std::string& why, const std::string& goodbye) {
  log_.Event("refused " + Who(c) + ": " + why);
  Leave(c, goodbye);
}

void CallerHost::Service(Caller& c, const std::vector<pollfd>& fds) {
  ServiceBridge(c.bridge, fds);
  if (c.life.stage == Stage::Opening) TakeOffer(c);
  if (c.life.stage == Stage::Name) TakeName(c);
  if (c.life.stage == Stage::Password) TakePassword(c);
  if (c.life.stage == Stage::Closing) c.link->keys.clear();
  Settle(c);
}

// Moves a caller on as far as what has happened allows: a hung-up caller
// hangs up the door, an ended door closes the connection once its last
// output is sent.
void CallerHost::Advance(Caller& c) {
  for (Stage before = Stage::Gone; before != c.life.stage;) {
    before = c.life.stage;
    CallerLink& link = *c.link;
    switch (c.life.stage) {
      case Stage::Opening:
        for (const std::string& why : link.refusals) log_.Event("refused " + Who(c) + ": " + why);
        link.refusals.clear();
        if (!link.Open()) {
          LogHangUp(c);
          Finish(c);
        } else if (link.Ready()) {
          Greet(c);
        }
        break;
      case Stage::Name:
      case Stage::Password:
        if (!link.Open()) {
          LogHangUp(c);
          c.life.Enter(Stage::Closing, now_());
        }
        break;
      case Stage::Door:
        if (c.bridge.door < 0) {  // reaped
          ClosePty(c.bridge);
          c.life.Enter(Stage::Closing, now_());
        } else if (!link.Open() || c.bridge.master < 0) {
          LogHangUp(c);
          ClosePty(c.bridge);
          c.life.Enter(Stage::HangingUp, now_());
        }
        break;
      case Stage::HangingUp:
        if (c.bridge.door < 0) c.life.Enter(Stage::Closing, now_());
        break;
      case Stage::Closing:
        if (!link.Open() || link.OutputEmpty()) Finish(c);
        break;
      case Stage::Gone:
        break;
    }
  }
}

// The one place where time runs out, whatever the stage: a pause after a
// wrong password first, then the stage's own deadline.
void CallerHost::OnDeadline(Caller& c) {
  if (PauseDue(c, now_())) {
    std::string echo;
    c.login.PauseOver(echo);
    AfterLogin(c, echo);
    Settle(c);
    return;
  }
  switch (c.life.stage) {
    case Stage::Opening:
      log_.Event("refused " + Who(c) + ": not ready in time");
      c.link->Close();
      break;
    case Stage::Name:
      log_.Event("no name " + Who(c) + ": none given in time");
      Leave(c, "\r\nNo name was given. Goodbye.\r\n");
      break;
    case Stage::Password:
      log_.Event("no password " + Who(c) + ": none given in time");
      Leave(c, "\r\nNo password was given. Goodbye.\r\n");
      break;
    case Stage::HangingUp:
      kill(-c.bridge.door, SIGKILL);  // reaped with the next SIGCHLD
      c.life.Enter(Stage::HangingUp, now_());
      break;
    case Stage::Closing:
      c.link->DropOutput();
      break;
    case Stage::Door:
    case Stage::Gone:
      c.life.deadline.reset();
      break;
  }
  Settle(c);
}

// Advances the caller, sends what that gave the caller, and advances again:
// what has gone out may end the call.
void CallerHost::Settle(Caller& c) {
  Advance(c);
  c.link->Flush();
  Advance(c);
}

void CallerHost::LogHangUp(const Caller& c) {
  if (c.link->hungUp) log_.Event("hang-up " + Who(c));
}

void CallerHost::Finish(Caller& c) {
  c.link->Close();
  if (c.seated) {
    std::string error;
    if (FreeSeat(rules_.dir, c.node, error)) {
      ledger_.Freed(c.node);
    } else {
      log_.Error("error " + Who(c) + ": " + error);
    }
    c.seated = false;
  }
  if (c.node != 0) log_.Event("disconnect " + Who(c));
  c.life.Enter(Stage::Gone, now_());
}

void CallerHost::Reap() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (auto& c : callers_) {
      if (c->bridge.door != pid) continue;
      c->bridge.door = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) c->link->Ending(CallEnd::Left, "");
      log_.Event("door ended " + Who(*c) + ": " +
                 (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                    : "killed by signal " + std::to_string(WTERMSIG(status))));
      Advance(*c);
    }
  }
}

void CallerHost::Stop() {
  if (stopping_) {  // asked twice: no more waiting
    for (auto& c : callers_) {
      if (c->bridge.door > 0) kill(-c->bridge.door, SIGKILL);
    }
    sidesBy_ = now_();
    return;
  }
  stopping_ = true;
  sidesBy_ = now_() + kSidesAtStop;
  for (Listener& l : listeners_) {
    if (l.fd >= 0) close(l.fd);
    l.fd = -1;
  }
  const auto held = std::count_if(callers_.begin(), callers_.end(),
                                  [](const auto& c) { return c->life.stage != Stage::Gone; });
  log_.Event("stopping: hanging up " + std::to_string(held) + " connection(s)");
  for (auto& c : callers_) {
    if (c->link->Open()) {
      c->link->Send("\r\nThe teleconference host is shutting down. Goodbye.\r\n");
      c->link->Flush();
      c->link->Close();
    }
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

bool CallerHost::SidesBusy() const {
  if (!sidesBy_ || now_() >= *sidesBy_) return false;
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [](const Listener& l) { return l.side != nullptr && l.side->Busy(); });
}

int CallerHost::PollTimeout() const {
  std::optional<Steady::time_point> next = acceptPausedUntil_;
  if (sidesBy_ && callers_.empty()) next = sidesBy_;
  for (const auto& c : callers_) {
    for (const auto& deadline : {c->life.deadline, c->login.PauseUntil()}) {
      if (deadline && (!next || *deadline < *next)) next = deadline;
    }
  }
  if (!next) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now_());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

int CallerHost::Run(int signals) {
  signals_ = signals;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  descriptorCeiling_ = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX)) - kSpareDescriptors;
  spareDescriptor_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  while (!stopping_ || !callers_.empty() || SidesBusy()) {
    std::vector<pollfd> fds;
    signalsEntry_ = fds.size();
    fds.push_back({signals_, POLLIN, 0});
    for (Listener& l : listeners_) {
      l.entry = fds.size();
      if (l.fd >= 0 && !acceptPausedUntil_) fds.push_back({l.fd, POLLIN, 0});
    }
    for (const auto& c : callers_) BridgePollEntries(c->bridge, fds);
    keeperEntry_ = fds.size();
    if (keeper_ != nullptr) fds.push_back(keeper_->PollEntry());
    int timeout = PollTimeout();
    for (Listener& l : listeners_) {
      if (l.side != nullptr) l.side->AddPollEntries(fds, timeout);
    }
    int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      log_.Error(std::string("poll failed: ") + std::strerror(errno));
      return 1;
    }
    Turn(fds);
  }
  log_.Event("stopped");
  if (spareDescriptor_ >= 0) close(spareDescriptor_);
  return 0;
}

void CallerHost::Turn(const std::vector<pollfd>& fds) {
  size_t count = callers_.size();  // a way's side may add callers behind these
  for (size_t i = 0; i < count; ++i) Service(*callers_[i], fds);
  TakeAnswers(fds);
  for (Listener& l : listeners_) {
    if (l.side != nullptr) l.side->Service(fds);
  }
  auto now = now_();
  if (acceptPausedUntil_ && *acceptPausedUntil_ <= now) acceptPausedUntil_.reset();
  for (auto& c : callers_) {
    if (c->life.Due(now) || PauseDue(*c, now)) OnDeadline(*c);
  }
  if (Polled(fds, signalsEntry_, signals_, POLLIN)) TakeSignals();
  for (Listener& l : listeners_) {
    if (Polled(fds, l.entry, l.fd, POLLIN)) Accept(l);
  }
  std::erase_if(callers_, [](const auto& c) { return c->life.stage == Stage::Gone; });
}

}  // namespace ziq
