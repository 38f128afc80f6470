// A door running on a pseudo-terminal, bridged to one caller's link: keys
// from the caller go to the pty, the door's output goes to the caller. Used
// by the telnet host for each caller and by the DOOR32.SYS bridge when the
// BBS hands over a socket.
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <optional>

#include <string>
#include <vector>

#include "hosting/caller_link.h"

namespace ziq {

// How a door is started: the program, its arguments (without argv[0]) and
// the directory it runs in.
struct DoorCommand {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;  // NAME=VALUE settings added to the host's own
  // The descriptor limit the door gets, when not the host's own (which the
  // host raises for itself, not for the programs it starts).
  std::optional<rlimit> openFiles;
};

// Starts the command on a new pty of the given size, as the leader of a
// session of its own with the pty as its controlling terminal and as stdin,
// stdout and stderr. Signals blocked here are unblocked in the child. Returns
// the child's pid and the pty master (non-blocking, close-on-exec), or -1.
pid_t StartOnPty(const DoorCommand& command, int columns, int rows, int& master);

struct Bridge {
  CallerLink* link = nullptr;
  int master = -1;   // the door's pty while it runs
  pid_t door = -1;   // running door, -1 when none or reaped
  std::string toDoor;               // keys not yet written to the pty
  bool dropLeadingNewline = false;  // the LF or NUL after the Enter that ended the name
  size_t ptyEntry = 0;              // where the pty's poll entry stands
};

// What a bridge reads now. The caller's keys stop while the other side's
// buffer is full, and also while the caller's own output is: a caller who
// does not read slows only their own door, and nothing a caller sends makes
// the host hold more than a few buffers for them. The door's output stops
// while the caller's is full, unless nobody is there to read it.
struct BridgeReads {
  bool caller = false;
  bool door = false;
};
BridgeReads BridgeWants(const Bridge& b);
// Appends the link's entries and the pty's (when there is one).
void BridgePollEntries(Bridge& b, std::vector<pollfd>& fds);
// Moves bytes as the poll result allows. With no door attached the caller's
// keys stay in the link for the owner.
void ServiceBridge(Bridge& b, const std::vector<pollfd>& fds);
// Reads what the door left in the pty and closes it; the door sees a hang-up
// when it still runs.
void ClosePty(Bridge& b);

// Whether small writes on a TCP socket go out at once (TCP_NODELAY) instead
// of waiting for the peer to acknowledge the last one, which a keystroke echo
// would do for the peer's delayed acknowledgement: 1 or 0, -1 for a socket
// without the setting (not TCP).
int SendsAtOnce(int socket);
void SetSendsAtOnce(int socket, bool atOnce);

}  // namespace ziq
