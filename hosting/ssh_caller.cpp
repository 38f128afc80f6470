/*
 * Carries SSH callers through libssh without letting one connection block the poll loop.
 * SshServer::Start prepares the host key and the bind object that each SshLink uses to take over
 * its socket. In each round AddPollEntries must run before Service on the same vector, since it
 * records where the connection's entry stands. Service then moves the link through its stages: key
 * exchange, a password held until AnswerOffer, a session channel, a shell. From there Drain fills
 * keys and WriteChannel empties toPeer_. Close hands the session to the server, which keeps it
 * until the client leaves or its time runs out.
 */
#include "hosting/ssh_caller.h"

#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sodium.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "hosting/private_file.h"

namespace ziq {
namespace {

// The size limit handed to ReadPrivateFile for the key file.
constexpr size_t kKeyFileCap = 16 * 1024;
// The most that one channel write is given.
constexpr size_t kChunk = 16 * 1024;
// Past these the client is not trying to log in but to wear the host down.
constexpr int kAuthRequestCap = 20;
// Messages taken in one service: a client that pipelines requests cannot
// keep the loop on one connection.
constexpr int kMessageBudget = 32;

// Error texts may contain line breaks; turned into spaces, they keep each refusal to a single log
// line.
std::string OneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

// libssh lets an answer wait only for messages taken from its queue; the
// accessors of those messages are marked deprecated in favour of callbacks
// that must answer at once, which would stall the loop for each hash.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string PasswordOf(ssh_message message) {
  const char* password = ssh_message_auth_password(message);
  return password != nullptr ? password : "";
}
void WindowOf(ssh_message message, int& columns, int& rows) {
  int width = ssh_message_channel_request_pty_width(message);
  int height = ssh_message_channel_request_pty_height(message);
  // A size of zero or less, or above 1000, leaves the earlier value in place, each side on its
  // own: 132 by 0 changes the columns and keeps the rows.
  if (width > 0 && width <= 1000) columns = width;
  if (height > 0 && height <= 1000) rows = height;
}
#pragma GCC diagnostic pop

// Hashes the public half of the key. If any step fails the result is an empty string, and the
// frees at the end then work on null pointers, which libssh accepts.
std::string FingerprintOf(ssh_key key) {
  ssh_key pub = nullptr;
  unsigned char* hash = nullptr;
  size_t length = 0;
  std::string text;
  if (ssh_pki_export_privkey_to_pubkey(key, &pub) == SSH_OK &&
      ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
    char* printed = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    if (printed != nullptr) text = printed;
    ssh_string_free_char(printed);
  }
  ssh_clean_pubkey_hash(&hash);
  ssh_key_free(pub);
  return text;
}

// Returns a key the caller owns, or null with error set. Only a missing file leads to a new key;
// one that is refused or does not parse is left untouched, so an existing host key is never
// replaced.
ssh_key LoadOrMakeKey(const std::string& path, std::string& error) {
  std::string text;
  ssh_key key = nullptr;
  switch (ReadPrivateFile(path, kKeyFileCap, text, error)) {
    case PrivateRead::Refused:
      return nullptr;
    case PrivateRead::Read: {
      int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key);
      // The file's text is the private key itself, so it is wiped whether or not the import
      // worked.
      sodium_memzero(text.data(), text.size());
      // The type is looked at only after a successful import, since a failed one leaves no key to
      // ask.
      if (rc != SSH_OK || ssh_key_type(key) != SSH_KEYTYPE_ED25519) {
        ssh_key_free(key);
        error = path + " is not an Ed25519 private key in OpenSSH form";
        return nullptr;
      }
      return key;
    }
    case PrivateRead::Missing:
      break;
  }
  char* made = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
      ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &made) != SSH_OK) {
    ssh_key_free(key);
    error = "cannot make an SSH host key";
    return nullptr;
  }
  std::string content = made;
  // The exported key now exists twice, in made and in content. Each copy is wiped once it has
  // served, this one before libssh frees it.
  sodium_memzero(made, content.size());
  ssh_string_free_char(made);
  bool written = WritePrivateFile(path, content, error);
  sodium_memzero(content.data(), content.size());
  // A key that could not be stored is not used: the next start would make another, and clients
  // would see the host's identity change.
  if (!written) {
    ssh_key_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace

SshServer::~SshServer() {
  // Sessions still being seen off belong to the server, so they are cut short and freed here
  // without waiting out their time.
  for (Leaving& l : leaving_) {
    ssh_disconnect(l.session);
    ssh_free(l.session);
  }
  if (bind_ != nullptr) ssh_bind_free(bind_);
}

void SshServer::SeeOff(ssh_session session) {
  // From here the server owns the session and frees it. The poll position is a placeholder until
  // AddPollEntries sets it.
  leaving_.push_back({session, std::chrono::steady_clock::now() + kFarewell, 0});
}

void SshServer::AddPollEntries(std::vector<pollfd>& fds, int& timeoutMillis) {
  const auto now = std::chrono::steady_clock::now();
  for (Leaving& l : leaving_) {
    l.entry = fds.size();
    short events = POLLIN;
    if ((ssh_get_poll_flags(l.session) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
    fds.push_back({ssh_get_fd(l.session), events, 0});
    // Rounded up, so that 0.4 ms left becomes 1 ms; rounding down would give a timeout of 0 and
    // make the loop spin until the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(l.until - now).count();
    left = std::max<decltype(left)>(left, 0);
    // A negative timeout means poll would wait without end, so any deadline replaces it; otherwise
    // the nearest one wins.
    if (timeoutMillis < 0 || left < timeoutMillis) timeoutMillis = static_cast<int>(left);
  }
}

// What the client still sends is read and let go; the connection ends when
// the client closes it, breaks, or has had its time.
void SshServer::Service(const std::vector<pollfd>& fds) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(leaving_, [&](Leaving& l) {
    // An entry index beyond the vector counts as no events, so only the deadline and the
    // connection's state are checked.
    const short revents = l.entry < fds.size() ? fds[l.entry].revents : 0;
    if ((revents & POLLOUT) != 0) ssh_blocking_flush(l.session, 0);
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      for (int budget = kMessageBudget; budget > 0; --budget) {
        ssh_message message = ssh_message_get(l.session);
        if (message == nullptr) break;
        // The default reply turns the request down, so a client that is leaving can start nothing
        // new.
        ssh_message_reply_default(message);
        ssh_message_free(message);
      }
    }
    const bool gone = (ssh_get_status(l.session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
                      !ssh_is_connected(l.session);
    if (!gone && l.until > now) return false;
    // Reached with the connection still up only when its time has run out; one that is already
    // gone just needs freeing.
    if (!gone) ssh_disconnect(l.session);
    ssh_free(l.session);
    return true;
  });
}

std::string SshServer::KeyPath(const std::string& dir) {
  return dir + "/ziqhost.ssh_host_ed25519_key";
}

bool SshServer::Start(const std::string& dir, std::string& error) {
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure.
  if (ssh_init() != SSH_OK || sodium_init() < 0) {
    error = "the SSH library cannot start";
    return false;
  }
  ssh_key key = LoadOrMakeKey(KeyPath(dir), error);
  if (key == nullptr) return false;
  // Taken while the key is still ours: after the import below, the bind object owns it and frees
  // it.
  fingerprint_ = FingerprintOf(key);
  bind_ = ssh_bind_new();
  // Turning this option off keeps libssh from applying the machine's system-wide SSH server
  // configuration to this host.
  bool quiet = false;
  if (bind_ == nullptr || ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &quiet) != SSH_OK ||
      ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
    error = "the SSH library does not take the host key";
    return false;
  }
  return true;
}

SshLink::SshLink(SshServer& server, int socket, CallerOrigin origin)
    : CallerLink(std::move(origin)), server_(server) {
  session_ = ssh_new();
  if (session_ == nullptr) {
    // With no session to take the socket over, it has to be closed here.
    close(socket);
    End("the SSH library cannot take the connection");
    return;
  }
  if (ssh_bind_accept_fd(server.Bind(), session_, socket) != SSH_OK) {
    End("the SSH library cannot take the connection");
    return;
  }
  // From here on libssh calls return instead of waiting, so the key exchange can be spread over
  // many poll rounds.
  ssh_set_blocking(session_, 0);
  ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD);
}

SshLink::~SshLink() {
  // End and Close set to null whatever they release or hand over, so a link that was closed
  // earlier frees nothing twice here.
  if (waiting_ != nullptr) ssh_message_free(waiting_);
  if (session_ != nullptr) {  // frees the channel too
    ssh_disconnect(session_);
    ssh_free(session_);
  }
  if (offer_) sodium_memzero(offer_->password.data(), offer_->password.size());
}

// Ends the connection; why, when the caller did not simply leave, goes to
// the log as a refusal.
void SshLink::End(const std::string& why) {
  // Only the first call counts, so the first reason given is the one logged and hungUp is not
  // changed by later ones.
  if (stage_ == Stage::Closed) return;
  // A caller who leaves once the session is open, or says goodbye before,
  // has hung up; anything else is worth a line in the log.
  const bool left = session_ != nullptr &&
                    (stage_ == Stage::Open || ssh_get_disconnect_message(session_) != nullptr);
  if (!why.empty() && !left) refusals.push_back(OneLine(why));
  hungUp = why.empty() || left;
  stage_ = Stage::Closed;
  toPeer_.Clear();
  if (waiting_ != nullptr) ssh_message_free(waiting_);
  waiting_ = nullptr;
  if (offer_) sodium_memzero(offer_->password.data(), offer_->password.size());
  offer_.reset();
  // The session is disconnected but kept until the destructor, because callers up the stack may
  // still be working with it.
  if (session_ != nullptr) ssh_disconnect(session_);
  channel_ = nullptr;  // freed with the connection
}

void SshLink::Close() {
  if (stage_ == Stage::Closed) return;
  if (channel_ != nullptr) {
    ssh_channel_request_send_exit_status(channel_, 0);
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
    // No disconnect is sent on this path. session_ must become null right after, or End would
    // disconnect the session the server has just taken over.
    server_.SeeOff(session_);  // frees the channel with the session
    session_ = nullptr;
  }
  // End with an empty reason sets hungUp, which is why the old value is saved here and restored
  // afterwards.
  const bool wasHungUp = hungUp;
  End("");
  hungUp = wasHungUp;  // closed by the host, not by the caller
}

void SshLink::Send(std::string_view bytes) {
  if (stage_ == Stage::Open) {
    toPeer_.Append(bytes);
  } else if (stage_ == Stage::KeyExchange && !exchanging_) {
    // SSH lets a server send lines of text before its version string. Once the key exchange has
    // begun, raw bytes would corrupt the protocol. The flags keep a slow client from blocking the
    // host and a broken one from raising SIGPIPE.
    send(ssh_get_fd(session_), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
}

bool SshLink::WritePending() const {
  return session_ != nullptr && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
}

bool SshLink::OutputEmpty() const { return toPeer_.Empty() && !WritePending(); }

void SshLink::AddPollEntries(std::vector<pollfd>& fds, bool readKeys) {
  // When no entry is added, this index may come to belong to another connection; Service therefore
  // compares descriptors as well.
  entry_ = fds.size();
  readKeys_ = readKeys;
  if (stage_ == Stage::Closed) return;
  // Even with no events asked for, poll reports hangups and errors, so a paused connection that
  // breaks is still noticed.
  pollfd entry{ssh_get_fd(session_), 0, 0};
  const bool pending = WritePending();
  if (pending) entry.events |= POLLOUT;
  // While the client's earlier output has not gone, nothing new is read:
  // every answer to what it sends would queue behind that output.
  if (waiting_ == nullptr && readKeys && keys.size() < OutputQueue::kLimit && !toPeer_.Full() &&
      !pending) {
    entry.events |= POLLIN;
  }
  // An exception to the pause above: with the window at 0, output can move again only after the
  // client's window message is read. Without this, a full queue would block the reading that has
  // to empty it.
  if (stage_ == Stage::Open && !toPeer_.Empty() && ssh_channel_window_size(channel_) == 0) {
    entry.events |= POLLIN;  // the window opens with a message from the client
  }
  fds.push_back(entry);
}

void SshLink::Service(const std::vector<pollfd>& fds) {
  if (stage_ == Stage::Closed) return;
  const bool polled = entry_ < fds.size() && fds[entry_].fd == ssh_get_fd(session_);
  const short revents = polled ? fds[entry_].revents : 0;
  const bool ready = (revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) != 0;
  if (stage_ == Stage::KeyExchange) {
    if (!ready) return;
    exchanging_ = true;
    int rc = ssh_handle_key_exchange(session_);
    if (rc == SSH_ERROR) {
      End(std::string("key exchange failed: ") + ssh_get_error(session_));
      return;
    }
    // Any other result means the exchange needs more from the client; the next ready event resumes
    // it.
    if (rc != SSH_OK) return;
    // Carries on without returning, since the client's first requests may have arrived together
    // with the end of the exchange.
    stage_ = Stage::Authenticating;
  }
  if ((revents & POLLOUT) && ssh_blocking_flush(session_, 0) == SSH_ERROR) {
    End(std::string("connection failed: ") + ssh_get_error(session_));
    return;
  }
  // Data libssh has already taken from the socket does not make poll report it again, so
  // drainLeft_ brings the link back here without an event.
  if (ready || drainLeft_) Drain();
  Flush();
}

void SshLink::Flush() {
  WriteChannel();
  CheckGone();
}

void SshLink::Drain() {
  drainLeft_ = false;
  for (int budget = kMessageBudget; stage_ != Stage::Closed; --budget) {
    if (waiting_ != nullptr) return;  // the answer brings the rest
    // Each round takes one message or one channel read. After 32 of them, or when keys may not be
    // read or are full, the rest is left for a later Service.
    if (!readKeys_ || keys.size() >= OutputQueue::kLimit || budget == 0) {
      drainLeft_ = true;
      return;
    }
    ssh_message message = ssh_message_get(session_);
    // Messages come before channel data, so a request such as opening the shell has taken effect
    // by the time keys are read.
    if (message != nullptr) {
      // A password request stays unfreed: waiting_ holds it until AnswerOffer, End or the
      // destructor lets it go.
      if (HandleMessage(message)) ssh_message_free(message);
      continue;
    }
    if (!ReadChannel()) return;
  }
}

// True when the message is answered and may be freed.
bool SshLink::HandleMessage(ssh_message message) {
  switch (ssh_message_type(message)) {
    case SSH_REQUEST_AUTH:
      HandleAuth(message);
      // The comparison tells the two outcomes of HandleAuth apart: a held password request must
      // live on, while a refused or excess one is freed by Drain.
      return waiting_ != message;
    case SSH_REQUEST_CHANNEL_OPEN:
      HandleChannelOpen(message);
      return true;
    case SSH_REQUEST_CHANNEL:
      HandleChannelRequest(message);
      return true;
    case SSH_REQUEST_GLOBAL:
      refusals.push_back("forwarding request");
      break;
    default:  // the user authentication service itself: granted by the default answer
      break;
  }
  ssh_message_reply_default(message);
  return true;
}

void SshLink::HandleAuth(ssh_message message) {
  // Counts every authentication request, whatever its method: the 20th is still handled, the 21st
  // ends the connection.
  if (++authRequests_ > kAuthRequestCap) {
    End("too many authentication attempts");
    return;
  }
  if (stage_ != Stage::Authenticating || ssh_message_subtype(message) != SSH_AUTH_METHOD_PASSWORD) {
    // The refusal names password as the only method, so a client that tried a key or asked what is
    // allowed knows what to offer next.
    ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
    ssh_message_reply_default(message);
    return;
  }
  const char* user = ssh_message_auth_user(message);
  // offer_ and waiting_ are set together and cleared together. The owner sees the offer through
  // Offered, and Drain takes nothing more until it is answered.
  offer_ = LoginOffer{user != nullptr ? user : "", PasswordOf(message)};
  waiting_ = message;
}

void SshLink::AnswerOffer(bool accepted) {
  // An answer that comes after the connection has ended finds nothing waiting and does nothing.
  if (waiting_ == nullptr) return;
  if (accepted) {
    ssh_message_auth_reply_success(waiting_, 0);
    stage_ = Stage::Opening;
  } else {
    ssh_message_auth_set_methods(waiting_, SSH_AUTH_METHOD_PASSWORD);
    ssh_message_reply_default(waiting_);
  }
  ssh_message_free(waiting_);
  waiting_ = nullptr;
  // Wiped before the reset, which would only release the memory with the password still in it.
  sodium_memzero(offer_->password.data(), offer_->password.size());
  offer_.reset();
  // The client may have sent more while the answer was pending, and some of it may already lie
  // inside libssh, where poll cannot see it.
  drainLeft_ = true;
}

void SshLink::HandleChannelOpen(ssh_message message) {
  // One session channel per connection, and only after login. A second one gets the default
  // refusal without a log line; other channel types are logged as forwarding.
  if (stage_ == Stage::Opening && channel_ == nullptr &&
      ssh_message_subtype(message) == SSH_CHANNEL_SESSION) {
    channel_ = ssh_message_channel_request_open_reply_accept(message);
    if (channel_ != nullptr) return;
  }
  if (ssh_message_subtype(message) != SSH_CHANNEL_SESSION) refusals.push_back("forwarding channel");
  ssh_message_reply_default(message);
}

void SshLink::HandleChannelRequest(ssh_message message) {
  if (channel_ == nullptr || ssh_message_channel_request_channel(message) != channel_) {
    ssh_message_reply_default(message);
    return;
  }
  switch (ssh_message_subtype(message)) {
    case SSH_CHANNEL_REQUEST_PTY:
    case SSH_CHANNEL_REQUEST_WINDOW_CHANGE:
      WindowOf(message, columns, rows);
      // Set for the first terminal size as well as for later changes, even if WindowOf kept the
      // old numbers.
      sizeChanged = true;
      ssh_message_channel_request_reply_success(message);
      return;
    case SSH_CHANNEL_REQUEST_SHELL:
      // Opening the shell is what makes the link Ready. A second shell request finds the stage
      // already Open and is refused.
      if (stage_ == Stage::Opening) {
        stage_ = Stage::Open;
        ssh_message_channel_request_reply_success(message);
        return;
      }
      break;
    case SSH_CHANNEL_REQUEST_EXEC:
      refusals.push_back("exec request");
      break;
    case SSH_CHANNEL_REQUEST_SUBSYSTEM:
      refusals.push_back("subsystem request");
      break;
    default:  // environment, X11, agent, signals: none is passed on
      break;
  }
  ssh_message_reply_default(message);
}

// False when nothing more came.
bool SshLink::ReadChannel() {
  if (stage_ != Stage::Open || keys.size() >= OutputQueue::kLimit) return false;
  char buffer[4096];
  // Never asks for more than the key queue has room for, so keys cannot grow past kLimit.
  uint32_t room = static_cast<uint32_t>(std::min(sizeof buffer, OutputQueue::kLimit - keys.size()));
  int n = ssh_channel_read_nonblocking(channel_, buffer, room, 0);
  if (n > 0) {
    keys.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // A real error ends the link here; an end of file just stops the reading, and CheckGone acts on
  // it.
  if (n == SSH_ERROR) End(std::string("connection failed: ") + ssh_get_error(session_));
  return false;
}

void SshLink::WriteChannel() {
  // Stops as soon as libssh holds bytes the socket has not taken, so the backlog stays in toPeer_,
  // where it is counted against the limit.
  while (stage_ == Stage::Open && !toPeer_.Empty() && !WritePending()) {
    // The smallest of queue, chunk and window decides. With 40000 bytes queued and a window of
    // 20000, the first write is 16384 and the next 3616; then the window is used up and the loop
    // ends.
    size_t n = std::min<size_t>({toPeer_.Size(), kChunk, ssh_channel_window_size(channel_)});
    if (n == 0) break;
    int written = ssh_channel_write(channel_, toPeer_.Bytes().data(), static_cast<uint32_t>(n));
    if (written < 0) {
      End(std::string("connection failed: ") + ssh_get_error(session_));
      return;
    }
    // Only what libssh accepted is dropped; a partial write leaves the rest at the front of the
    // queue.
    toPeer_.Drop(static_cast<size_t>(written));
    if (written == 0) break;
  }
}

void SshLink::CheckGone() {
  // During the key exchange a broken connection shows up as an error from the exchange itself,
  // which End logs with its reason.
  if (stage_ == Stage::Closed || stage_ == Stage::KeyExchange) return;
  // An end of file on the channel also counts as leaving, even while the connection is up. The
  // empty reason makes it a hangup, not a refusal.
  if ((ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
      !ssh_is_connected(session_) ||
      (channel_ != nullptr && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)))) {
    End("");
  }
}

}  // namespace ziq
