#include "hosting/web_tls_front.h"

#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hosting/output_queue.h"

namespace ziq {
namespace {

// One TLS record's worth of plain text.
constexpr size_t kChunk = 16384;
// Past this much waiting for one side, the other side is not read.
constexpr size_t kLimit = OutputQueue::kLimit;

// The one protocol offered: a client that offers others gets HTTP/1.1 when
// it has it among them, else no ALPN answer at all.
int SelectHttp11(SSL*, const unsigned char** out, unsigned char* outLength,
                 const unsigned char* in, unsigned int inLength, void*) {
  static constexpr char kHttp11[] = "http/1.1";
  constexpr unsigned kLength = sizeof kHttp11 - 1;
  for (unsigned i = 0; i < inLength;) {
    unsigned n = in[i];
    if (i + 1 + n > inLength) break;
    if (n == kLength && std::memcmp(in + i + 1, kHttp11, kLength) == 0) {
      *out = in + i + 1;
      *outLength = static_cast<unsigned char>(kLength);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + n;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

// A key protected by a passphrase is refused instead of prompting for one.
int NoPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

ConnectionEnds EndsOf(int socket) {
  ConnectionEnds ends;
  ends.peer = PeerOf(socket);
  ends.localLength = sizeof ends.local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&ends.local), &ends.localLength) != 0) {
    ends.localLength = 0;
  }
  return ends;
}

TlsContext::~TlsContext() {
  if (context_ != nullptr) SSL_CTX_free(context_);
}

bool TlsContext::Load(const std::string& certificate, const std::string& key, std::string& error) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ != nullptr) {
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_options(context_, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Buffers are let go while a connection is idle; a write may go out in
    // pieces from a buffer that grows meanwhile.
    SSL_CTX_set_mode(context_, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                   SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_passwd_cb(context_, NoPassphrase);
    SSL_CTX_set_alpn_select_cb(context_, SelectHttp11, nullptr);
  }
  const bool loaded =
      context_ != nullptr &&
      SSL_CTX_use_certificate_chain_file(context_, certificate.c_str()) == 1 &&
      SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_check_private_key(context_) == 1;
  ERR_clear_error();
  if (!loaded) error = "the web side cannot use the certificate " + certificate + " and key " + key;
  return loaded;
}

TlsFront::~TlsFront() {
  CloseNet();
  if (inside_ >= 0) close(inside_);
}

int TlsFront::Start(SSL_CTX* context, int socket) {
  int ends[2];
  ssl_ = SSL_new(context);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, socket) != 1 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    ERR_clear_error();
    close(socket);
    return -1;
  }
  SSL_set_accept_state(ssl_);
  net_ = socket;
  ends_ = EndsOf(socket);
  inside_ = ends[0];
  return ends[1];
}

void TlsFront::AddPollEntries(std::vector<pollfd>& fds) {
  entry_ = fds.size();
  // A side with nothing to wait for is left out: a closed peer would wake
  // poll() at once, again and again.
  pollfd net{-1, 0, 0}, inside{-1, 0, 0};
  if (net_ >= 0) {
    if (!handshakeDone_) {
      net.events = handshakeWants_;
    } else {
      if (!netEnded_ && toLibrary_.size() < kLimit) net.events |= readWantsWrite_ ? POLLOUT : POLLIN;
      if (!toNet_.empty()) net.events |= writeWantsRead_ ? POLLIN : POLLOUT;
    }
    if (net.events != 0) net.fd = net_;
  }
  if (inside_ >= 0) {
    if (!libraryEnded_ && toNet_.size() < kLimit) inside.events |= POLLIN;
    if (!toLibrary_.empty()) inside.events |= POLLOUT;
    if (inside.events != 0) inside.fd = inside_;
  }
  fds.push_back(net);
  fds.push_back(inside);
}

void TlsFront::Service(const std::vector<pollfd>& fds) {
  if (entry_ + 1 >= fds.size()) return;
  const pollfd& net = fds[entry_];
  const pollfd& inside = fds[entry_ + 1];
  const bool netReady = net_ >= 0 && net.fd == net_ && net.revents != 0;
  if (netReady && !handshakeDone_) Handshake();
  // Records already taken from the socket wait inside OpenSSL, where poll()
  // cannot see them.
  if (handshakeDone_ && (netReady || (net_ >= 0 && SSL_has_pending(ssl_)))) ReadNet();
  if (inside_ >= 0 && inside.fd == inside_ && (inside.revents & (POLLIN | POLLHUP | POLLERR))) {
    ReadLibrary();
  }
  FlushToLibrary();
  WriteNet();
  Finish();
}

void TlsFront::Handshake() {
  int n = SSL_do_handshake(ssl_);
  if (n == 1) {
    handshakeDone_ = true;
    return;
  }
  int why = SSL_get_error(ssl_, n);
  if (why == SSL_ERROR_WANT_READ) {
    handshakeWants_ = POLLIN;
  } else if (why == SSL_ERROR_WANT_WRITE) {
    handshakeWants_ = POLLOUT;
  } else {
    Break();  // not TLS, or TLS this host does not speak
  }
}

void TlsFront::ReadNet() {
  char buffer[kChunk];
  while (net_ >= 0 && !netEnded_ && toLibrary_.size() < kLimit) {
    int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n > 0) {
      toLibrary_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    int why = SSL_get_error(ssl_, n);
    readWantsWrite_ = why == SSL_ERROR_WANT_WRITE;
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) return;
    if (why == SSL_ERROR_ZERO_RETURN) {
      netEnded_ = true;  // the browser's close_notify: it may still read
    } else {
      Break();
    }
  }
}

void TlsFront::WriteNet() {
  while (net_ >= 0 && handshakeDone_ && !toNet_.empty()) {
    int n = SSL_write(ssl_, toNet_.data(), static_cast<int>(std::min(toNet_.size(), kChunk)));
    if (n > 0) {
      toNet_.erase(0, static_cast<size_t>(n));
      continue;
    }
    int why = SSL_get_error(ssl_, n);
    writeWantsRead_ = why == SSL_ERROR_WANT_READ;
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) return;
    Break();
  }
}

void TlsFront::ReadLibrary() {
  if (libraryEnded_ || toNet_.size() >= kLimit) return;
  char buffer[kChunk];
  ssize_t n = read(inside_, buffer, sizeof buffer);
  if (n > 0) {
    toNet_.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    libraryEnded_ = true;
  }
}

void TlsFront::FlushToLibrary() {
  if (inside_ < 0) return;
  while (!toLibrary_.empty()) {
    ssize_t n = send(inside_, toLibrary_.data(), toLibrary_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      toLibrary_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    toLibrary_.clear();  // the library has closed its end
    libraryEnded_ = true;
  }
  // The browser's end of the stream reaches the library once all else has.
  if (netEnded_ && !insideShut_) {
    shutdown(inside_, SHUT_WR);
    insideShut_ = true;
  }
}

// The TLS connection cannot go on: the browser's socket is closed without a
// word, and the library hears the end.
void TlsFront::Break() {
  ERR_clear_error();
  if (net_ >= 0) close(net_);
  net_ = -1;
  netEnded_ = true;
  toNet_.clear();
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
}

// Says close_notify and closes the browser's socket; what the browser sent
// meanwhile is read first, so that closing does not reset the connection
// before the last bytes have arrived.
void TlsFront::CloseNet() {
  if (net_ >= 0 && handshakeDone_) SSL_shutdown(ssl_);
  if (net_ >= 0) {
    shutdown(net_, SHUT_WR);
    char drain[4096];
    while (recv(net_, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  }
  Break();
}

void TlsFront::Finish() {
  if (!libraryEnded_ || !toNet_.empty()) return;
  CloseNet();
  if (inside_ >= 0) close(inside_);
  inside_ = -1;
}

}  // namespace ziq
