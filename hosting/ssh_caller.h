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

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "hosting/caller_link.h"
#include "hosting/output_queue.h"

struct ssh_bind_struct;
struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_message_struct;

namespace ziq {

// The SSH listener's side that every connection shares: the host key, and
// the connections the host has closed while their clients take the last
// messages and go.
class SshServer : public WaySide {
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

  // Takes over a session whose channel has been closed with its exit
  // status. A client that reads a disconnect message along with those, or
  // meets a connection reset, reports a failure; so the connection stays
  // until the client closes it, or for kFarewell at most.
  void SeeOff(ssh_session_struct* session);
  void AddPollEntries(std::vector<pollfd>& fds, int& timeoutMillis) override;
  void Service(const std::vector<pollfd>& fds) override;
  bool Busy() const override { return !leaving_.empty(); }

  static constexpr std::chrono::seconds kFarewell{5};

 private:
  struct Leaving {
    ssh_session_struct* session;
    std::chrono::steady_clock::time_point until;
    size_t entry;
  };

  ssh_bind_struct* bind_ = nullptr;
  std::string fingerprint_;
  std::vector<Leaving> leaving_;
};

// One SSH caller's connection as the seat path sees every way in.
class SshLink : public CallerLink {
 public:
  // Takes over the connected socket (libssh closes it).
  SshLink(SshServer& server, int socket, CallerOrigin origin);
  ~SshLink() override;

  // Ready once the session channel's shell is open.
  bool Ready() const override { return stage_ == Stage::Open; }
  bool Open() const override { return stage_ != Stage::Closed; }
  // Nothing is read while an offered password waits for its answer, while
  // keys wait for their reader (readKeys false) or while the output is full.
  void AddPollEntries(std::vector<pollfd>& fds, bool readKeys) override;
  void Service(const std::vector<pollfd>& fds) override;
  // Before the protocol starts, text goes out as lines ahead of the
  // protocol's own, which clients may show; until the shell is open nothing
  // else can carry it, and it is dropped.
  void Send(std::string_view bytes) override;
  void Flush() override;
  bool OutputFull() const override { return toPeer_.Full(); }
  // Empty once libssh has handed everything to the socket as well.
  bool OutputEmpty() const override;
  void DropOutput() override { toPeer_.Clear(); }
  // Ends the channel (exit status 0, end of file, close) and hands the
  // connection to the server to see the client off.
  void Close() override;

  // The password the client offers, while it waits for AnswerOffer.
  const LoginOffer* Offered() const override { return offer_ ? &*offer_ : nullptr; }
  void AnswerOffer(bool accepted) override;

 private:
  enum class Stage {
    KeyExchange,     // agreeing on ciphers and keys
    Authenticating,  // waiting for a password
    Opening,         // authenticated: waiting for the session channel's shell
    Open,            // keys in, output out
    Closed,
  };

  void End(const std::string& why);
  void Drain();
  bool HandleMessage(ssh_message_struct* message);
  void HandleAuth(ssh_message_struct* message);
  void HandleChannelOpen(ssh_message_struct* message);
  void HandleChannelRequest(ssh_message_struct* message);
  bool ReadChannel();
  void WriteChannel();
  void CheckGone();
  bool WritePending() const;

  SshServer& server_;
  ssh_session_struct* session_ = nullptr;
  ssh_channel_struct* channel_ = nullptr;
  ssh_message_struct* waiting_ = nullptr;  // the offered password's request
  std::optional<LoginOffer> offer_;
  OutputQueue toPeer_;
  Stage stage_ = Stage::KeyExchange;
  int authRequests_ = 0;
  bool drainLeft_ = false;  // libssh may hold data that has not been taken yet
  bool exchanging_ = false;  // the key exchange has begun
  bool readKeys_ = true;
  size_t entry_ = 0;  // where this link's poll entry stands; fds.size() when none
};

}  // namespace ziq
