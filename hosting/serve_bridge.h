// One caller's telnet connection bridged to a door running on a
// pseudo-terminal: keys from the connection go to the pty, the door's output
// goes back with IAC doubled. Used by the telnet host for each caller and by
// the DOOR32.SYS bridge when the BBS hands over a socket.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "hosting/telnet_session.h"

namespace ziq {

// How a door is started: the program, its arguments (without argv[0]) and
// the directory it runs in.
struct DoorCommand {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;  // NAME=VALUE settings added to the host's own
};

// Starts the command on a new pty of the given size, as the leader of a
// session of its own with the pty as its controlling terminal and as stdin,
// stdout and stderr. Signals blocked here are unblocked in the child. Returns
// the child's pid and the pty master (non-blocking, close-on-exec), or -1.
pid_t StartOnPty(const DoorCommand& command, int columns, int rows, int& master);

struct Bridge {
  int socket = -1;
  int master = -1;   // the door's pty while it runs
  pid_t door = -1;   // running door, -1 when none or reaped
  TelnetSession telnet;
  std::string toDoor;             // keys not yet written to the pty
  bool dropLeadingNewline = false;  // the LF or NUL after the Enter that ended the name
  bool peerClosed = false;        // the caller hung up, or the connection failed
};

// The poll entries of a bridge: [0] the connection, [1] the pty (fd -1 when
// there is none). Reading stops while the other side's buffer is full, and
// reading from the caller also while the caller's own output is: a caller who
// does not read slows only their own door, and nothing a caller sends makes
// the host hold more than a few buffers for them.
void BridgePollEntries(const Bridge& b, pollfd& connection, pollfd& pty);
// Moves bytes as the poll result allows. With no door attached the caller's
// keys stay in telnet.keys for the owner.
void ServiceBridge(Bridge& b, const pollfd& connection, const pollfd& pty);
// Reads what the door left in the pty and closes it; the door sees a hang-up
// when it still runs.
void ClosePty(Bridge& b);
// Sends what can go out without waiting.
void FlushToPeer(Bridge& b);
// The connected peer of a socket as "host:port" ("[host]:port" for IPv6).
std::string PeerAddress(int socket);
std::string AddressText(const sockaddr* address, socklen_t length);

// Whether small writes on a TCP socket go out at once (TCP_NODELAY) instead
// of waiting for the peer to acknowledge the last one, which a keystroke echo
// would do for the peer's delayed acknowledgement: 1 or 0, -1 for a socket
// without the setting (not TCP).
int SendsAtOnce(int socket);
void SetSendsAtOnce(int socket, bool atOnce);

}  // namespace ziq
