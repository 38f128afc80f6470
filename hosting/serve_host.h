// The telnet host's one loop: the ways in listening, and every caller's seat
// path (greeting, name, node, door) whatever way the caller came. A way in is
// a row of the listener table; its connections reach the seat path as
// CallerLinks.
#pragma once

#include <poll.h>
#include <sys/resource.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosting/caller_link.h"
#include "hosting/caller_login.h"
#include "hosting/caller_stage.h"
#include "hosting/name_prompt.h"
#include "hosting/password_keeper.h"
#include "hosting/serve_bridge.h"
#include "hosting/serve_log.h"
#include "hosting/serve_seat.h"

namespace ziq {

// One way in: where it listens and what becomes of a connection taken there.
struct Listener {
  std::string way;  // "telnet", "web"
  int fd = -1;
  // A new connection (non-blocking, close-on-exec): made into a CallerLink
  // for AddCaller, now or once its protocol has one.
  std::function<void(int socket)> take;
  // Sent as it is to a connection the host has no descriptors left for,
  // before it is closed (nothing: closed without a word).
  std::string busy;
  WaySide* side = nullptr;  // connections of its own to drive, when it has any
  size_t entry = 0;         // where its poll entry stands
};

// What every caller's seat is made of.
struct SeatRules {
  std::string dir;     // the system folder
  int nodeCount = 0;
  int minutes = 60;    // each call's time
  // Connections at once from one address, whatever way they come (0: no limit).
  int maxPerAddress = 4;
  std::optional<rlimit> doorFiles;  // the doors' descriptor limit, when not the host's
  // Unset: a node keeps the unlimited time its CONFIG.SL2 gives it.
  std::optional<bool> unlimited = std::nullopt;
};

class CallerHost {
 public:
  using Now = std::function<Steady::time_point()>;

  CallerHost(SeatRules rules, SeatLedger& ledger, ServeLog& log, Now now = Steady::now);
  ~CallerHost();
  CallerHost(const CallerHost&) = delete;
  CallerHost& operator=(const CallerHost&) = delete;

  void AddListener(Listener listener);
  // Names are owned (--accounts): the keeper checks and keeps their passwords.
  void OwnNames(PasswordKeeper& keeper) { keeper_ = &keeper; }
  // A new caller, whichever way it came.
  void AddCaller(std::unique_ptr<CallerLink> link);
  // Runs until stopped (signals: a signalfd for SIGINT, SIGTERM, SIGHUP and
  // SIGCHLD); 1 when poll() fails.
  int Run(int signals);
  // One turn of the loop after poll(): callers, ways and listeners serviced
  // as fds allow, deadlines passed by now acted on, callers gone forgotten.
  void Turn(const std::vector<pollfd>& fds);
  // Hangs up every caller; asked a second time, kills the doors at once.
  void Stop();
  size_t CallerCount() const { return callers_.size(); }

 private:
  struct Caller;

  void Accept(Listener& listener);
  int TakeConnection(Listener& listener);
  void TurnAway(Listener& listener, int socket, const std::string& why);
  void TakeSignals();
  void Reap();
  void Service(Caller& c, const std::vector<pollfd>& fds);
  void Advance(Caller& c);
  void Settle(Caller& c);
  void OnDeadline(Caller& c);
  void Greet(Caller& c);
  void TakeName(Caller& c);
  void TakeOffer(Caller& c);
  void TakePassword(Caller& c);
  void AskKeeper(Caller& c);
  void TakeAnswers(const std::vector<pollfd>& fds);
  void AfterLogin(Caller& c, const std::string& echo);
  void Admit(Caller& c);
  bool NameInUse(const std::string& name) const;
  void StartDoor(Caller& c);
  void Leave(Caller& c, const std::string& goodbye);
  void Refuse(Caller& c, const std::string& why, const std::string& goodbye);
  void Finish(Caller& c);
  void LogHangUp(const Caller& c);
  int FreeNode() const;
  int ConnectionsFrom(const std::string& address) const;
  int PollTimeout() const;
  bool SidesBusy() const;
  std::string Who(const Caller& c) const;

  SeatRules rules_;
  SeatLedger& ledger_;
  ServeLog& log_;
  Now now_;
  std::vector<Listener> listeners_;
  std::vector<std::unique_ptr<Caller>> callers_;
  PasswordKeeper* keeper_ = nullptr;
  size_t keeperEntry_ = 0;
  int signals_ = -1;
  // Connections on descriptors from here up are turned away: the rest is
  // kept for the callers the host holds (their doors' ptys, the node files).
  int descriptorCeiling_ = 0;
  int spareDescriptor_ = -1;  // given up to take a connection when none is left
  size_t signalsEntry_ = 0;
  bool stopping_ = false;
  // A stopping host drives the ways' sides until then at most, so the last
  // words reach callers whose way passes them on after the host let go.
  std::optional<Steady::time_point> sidesBy_;
  std::optional<Steady::time_point> acceptPausedUntil_;
};

}  // namespace ziq
