// SSH callers: libssh's server API, run without blocking inside the host's
// one poll loop. The host key (Ed25519) is made at the first start in the
// system folder and kept; each connection goes through the key exchange,
// password authentication (the owner decides, and may take its time: the
// connection reads nothing meanwhile), one session channel with a pty and a
// shell, and then carries the caller's keys in and the door's output out
// like a telnet connection. Exec, subsystem, forwarding and every other
// channel or request are refused.
#pragma once

#include <poll.h>

#include <optional>
#include <string>
#include <vector>

#include "hosting/output_queue.h"

struct ssh_bind_struct;
struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_message_struct;

namespace ziq {

// The SSH listener's side that every connection shares: the host key.
class SshServer {
 public:
  SshServer() = default;
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;
  ~SshServer();

  // DIR/ziqhost.ssh_host_ed25519_key: loaded, or made (mode 0600) when there
  // is none. A key file that is a link, not a plain file, another user's,
  // open to others or not an Ed25519 key is refused with a message.
  bool Start(const std::string& dir, std::string& error);
  // "SHA256:...", as an OpenSSH client shows the key.
  const std::string& Fingerprint() const { return fingerprint_; }
  ssh_bind_struct* Bind() const { return bind_; }

  static std::string KeyPath(const std::string& dir);

 private:
  ssh_bind_struct* bind_ = nullptr;
  std::string fingerprint_;
};

class SshConnection {
 public:
  enum class Stage {
    KeyExchange,     // agreeing on ciphers and keys
    Authenticating,  // waiting for a password (see Offered)
    Opening,         // authenticated: waiting for the session channel's shell
    Open,            // keys in, output out
    Closed,          // gone; see failure
  };
  struct Offer {
    std::string user;
    std::string password;
  };

  // Takes over the connected socket (libssh closes it).
  SshConnection(const SshServer& server, int socket);
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;
  ~SshConnection();

  Stage CurrentStage() const { return stage_; }
  // The connection's poll entry: nothing is read while an offered password
  // waits for its answer, while keys wait for their reader, or while the
  // caller's output is full.
  pollfd PollEntry() const;
  // Moves the connection on as the poll result allows.
  void Service(const pollfd& entry);

  // The password the client offers, while it waits for Allow or Deny.
  const std::optional<Offer>& Offered() const { return offer_; }
  void Allow();
  void Deny();
  // Sends what is queued, then ends the channel and the connection.
  void Finish();
  // Ends the connection at once.
  void Drop(const std::string& why);

  std::string keys;    // what the caller typed
  OutputQueue toPeer;  // what still has to go out
  // The caller's window, from the pty request and its window changes;
  // sizeChanged until the owner has applied it.
  int columns = 80, rows = 25;
  bool sizeChanged = false;
  // Why the connection closed, when it failed (for the log); the requests
  // refused, one line each, for the owner to log.
  std::string failure;
  std::vector<std::string> refusals;

 private:
  void Fail(const std::string& why);
  void Drain();
  bool HandleMessage(ssh_message_struct* message);
  void HandleAuth(ssh_message_struct* message);
  void HandleChannelOpen(ssh_message_struct* message);
  void HandleChannelRequest(ssh_message_struct* message);
  bool ReadChannel();
  void WriteChannel();
  void CheckGone();

  ssh_session_struct* session_ = nullptr;
  ssh_channel_struct* channel_ = nullptr;
  ssh_message_struct* waiting_ = nullptr;  // the offered password's request
  std::optional<Offer> offer_;
  Stage stage_ = Stage::KeyExchange;
  int authRequests_ = 0;
  bool drainLeft_ = false;  // libssh may hold data that has not been taken yet
  bool finishing_ = false;
};

}  // namespace ziq
