// One caller's connection, whichever way it came in. Each way in (telnet,
// the web side through a telnet link of its own) turns its protocol into a
// CallerLink; the host's seat path (name, limits, node, door) and a door's
// bridge see only this, so they never know the way a caller came.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

#include "terminal/glyphs.h"

namespace ziq {

// Where a connection comes from.
struct Peer {
  std::string address;  // "127.0.0.1", "::1": what limits per address count
  std::string text;     // with the port: "127.0.0.1:40312", "[::1]:40312"
};

// The connected peer of a socket ("?" when it has none).
Peer PeerOf(int socket);
// An address and port as Peer::text shows them.
std::string AddressText(const sockaddr* address, socklen_t length);

// Who is calling: the way in (for the log), the peer, and what the caller's
// terminal speaks (the name prompt and the door speak the same).
struct CallerOrigin {
  std::string way;
  Peer peer;
  Charset charset = Charset::Cp437;
};

// Why the host ends a call, for a way in whose caller's program can say so
// in its own words (the web page does).
enum class CallEnd {
  Left,     // the door ended normally: the caller left the teleconference
  Refused,  // the host let the caller go with words of its own (all nodes busy...)
};

class CallerLink {
 public:
  explicit CallerLink(CallerOrigin origin) : origin_(std::move(origin)) {}
  virtual ~CallerLink() = default;
  CallerLink(const CallerLink&) = delete;
  CallerLink& operator=(const CallerLink&) = delete;

  const CallerOrigin& Origin() const { return origin_; }

  // Whether the caller can be greeted yet: a way in with a handshake of its
  // own says so once that is done.
  virtual bool Ready() const { return true; }
  // False once the connection is over: hung up by the caller, broken, or
  // closed by Close().
  virtual bool Open() const = 0;
  // Appends what the connection waits for (nothing once it is over). While
  // readKeys is false nothing is read from the caller: the host holds as much
  // of this caller's typing, or output, as it will.
  virtual void AddPollEntries(std::vector<pollfd>& fds, bool readKeys) = 0;
  // After poll(), with the entries AddPollEntries appended: takes in keys,
  // window size and hang-up, and sends what can go.
  virtual void Service(const std::vector<pollfd>& fds) = 0;
  // Bytes for the caller's terminal. The owner bounds what waits by reading
  // nothing more for this caller while OutputFull().
  virtual void Send(std::string_view bytes) = 0;
  // Sends what can go out without waiting.
  virtual void Flush() = 0;
  virtual bool OutputFull() const = 0;
  virtual bool OutputEmpty() const = 0;
  // Forgets what has not gone out.
  virtual void DropOutput() = 0;
  // Ends the connection from the host's side; what is not sent is dropped.
  virtual void Close() = 0;
  // Says why the call is about to end (before the last output has gone); the
  // words are the host's last line, plain text. Ways in that cannot say it
  // ignore it.
  virtual void Ending(CallEnd, std::string_view /*words*/) {}

  // A way in that is given a name and password itself (SSH) offers them
  // while it is not Ready(); the seat path answers each offer, and may take
  // its time: the link reads nothing from the caller meanwhile.
  struct LoginOffer {
    std::string name;
    std::string password;
  };
  virtual const LoginOffer* Offered() const { return nullptr; }
  virtual void AnswerOffer(bool accepted) { (void)accepted; }

  // What the caller typed, for the name prompt or the door; the owner takes
  // it from the front.
  std::string keys;
  // The caller's window, and sizeChanged until the owner has applied it.
  int columns = 80, rows = 25;
  bool sizeChanged = false;
  // The caller hung up, or the connection broke (not set by Close()).
  bool hungUp = false;
  // What the way in refused on its own (a request, a handshake that failed),
  // one line each, for the owner's log.
  std::vector<std::string> refusals;

 private:
  CallerOrigin origin_;
};

// A way in with connections of its own to drive besides its callers' links
// (the web side's HTTP and WebSocket connections): the host's loop polls them
// with everything else.
class WaySide {
 public:
  virtual ~WaySide() = default;
  // Appends what the side waits for and lowers timeoutMillis (-1: none) to
  // when it next has something to do.
  virtual void AddPollEntries(std::vector<pollfd>& fds, int& timeoutMillis) = 0;
  // After poll(): the same entries back.
  virtual void Service(const std::vector<pollfd>& fds) = 0;
  // True while the side still carries the last output of callers the host
  // has let go, or waits for their clients to go: a stopping host drives it
  // on for a while before it ends.
  virtual bool Busy() const = 0;
};

}  // namespace ziq
