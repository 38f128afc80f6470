// A caller's seat on one node of a Ziqtalk system folder laid out as
// `ziqhost init` makes it (DIR/node<N>/CONFIG.SL2, DIR/data/NODES.SL2,
// DIR/spool/, DIR/door/): the node's configuration and node record filled in
// before its door starts, the record cleared when the door has ended.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "terminal/clock.h"
#include "hosting/serve_bridge.h"

namespace ziq {

struct CallerSeat {
  std::string name;  // stored upper case
  int minutes = 60;  // cut to 0..32767
  // Unset: the node keeps what its CONFIG.SL2 says (the telnet host leaves a
  // node made with `init --rip N` a RIP node).
  std::optional<bool> unlimited;
  std::optional<bool> rip;
  HourMinute logon;
};

// The number of nodes of the system in dir (from node 1's CONFIG.SL2), or 0
// with a message in error when dir holds no such system.
int SystemNodeCount(const std::string& dir, std::string& error);
// Writes the caller into the node's CONFIG.SL2 (time left, unlimited flag,
// RIP flag, logon time) and its NODES.SL2 record (name, status 0, no channel).
bool SeatCaller(const std::string& dir, int node, const CallerSeat& seat, std::string& error);
// Clears the node's record: no name, no channel, status 0.
bool FreeSeat(const std::string& dir, int node, std::string& error);
// The nodes a running telnet host has seated callers on, kept in
// DIR/ziqhost.seats under a lock held for the host's life. A host that ended
// abnormally (killed, out of memory) leaves its list behind, and the next
// host clears those records when it starts.
class SeatLedger {
 public:
  SeatLedger() = default;
  SeatLedger(const SeatLedger&) = delete;
  SeatLedger& operator=(const SeatLedger&) = delete;
  ~SeatLedger();
  // Takes the lock and frees every node of the system's nodeCount that the
  // list names; entries that name none are dropped and told of in warning.
  // False with a message when another host holds the system, the list is no
  // plain file, or it cannot be kept.
  bool Open(const std::string& dir, int nodeCount, std::string& warning, std::string& error);
  void Seated(int node);
  void Freed(int node);

 private:
  void Write();

  int fd_ = -1;
  std::set<int> nodes_;
};

// The door for the node: `qx_ziq DIR/spool/ MAIN DIR/node<N>/` in DIR/door,
// with qx_ziq taken from beside this program.
DoorCommand DoorForNode(const std::string& dir, int node);
// The directory of the running program.
std::string ProgramDirectory();

}  // namespace ziq
