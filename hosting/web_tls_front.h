// The web side's own TLS (--tls-cert, --tls-key), ended by the host in front
// of the web library: the host speaks TLS on the browser's socket and hands
// the library the plain stream through a socket pair. So the library only
// ever speaks plain HTTP and WebSocket, and what the host checks on a plain
// connection (every frame header a browser sends) it checks inside TLS too.
// Only HTTP/1.1 is offered by ALPN: the Host and Origin checks read headers
// that HTTP/2 does not have.
#pragma once

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "hosting/caller_link.h"

namespace ziq {

// Where a browser's connection comes from and the address it came in on,
// taken from the browser's own socket.
struct ConnectionEnds {
  Peer peer;
  sockaddr_storage local{};
  socklen_t localLength = 0;
};

ConnectionEnds EndsOf(int socket);

// The certificate (with its chain) and key every connection is served with.
class TlsContext {
 public:
  TlsContext() = default;
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // False with the reason in error.
  bool Load(const std::string& certificate, const std::string& key, std::string& error);
  SSL_CTX* Get() const { return context_; }

 private:
  SSL_CTX* context_ = nullptr;
};

// One browser's connection: TLS on the browser's socket, its plain stream on
// a socket pair whose other end the library reads. Each way holds at most
// 64 KiB waiting (the host's output queue limit); a side is not read while
// the other has that much. An end on either side reaches the other; the
// front is done once both are closed.
class TlsFront {
 public:
  TlsFront() = default;
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  // Takes the browser's socket; returns the library's end of the plain
  // stream, or -1 with the socket closed.
  int Start(SSL_CTX* context, int socket);
  const ConnectionEnds& Ends() const { return ends_; }
  bool Done() const { return net_ < 0 && inside_ < 0; }
  // The library has closed its end; the rest is on its way to the browser.
  bool Closing() const { return libraryEnded_ && !Done(); }

  void AddPollEntries(std::vector<pollfd>& fds);
  void Service(const std::vector<pollfd>& fds);

 private:
  void Handshake();
  void ReadNet();
  void WriteNet();
  void ReadLibrary();
  void FlushToLibrary();
  void Break();
  void CloseNet();
  void Finish();

  int net_ = -1;     // the browser's socket
  int inside_ = -1;  // the pair's end the host writes the plain stream to
  SSL* ssl_ = nullptr;
  ConnectionEnds ends_;
  std::string toLibrary_, toNet_;
  bool handshakeDone_ = false;
  short handshakeWants_ = POLLIN;
  bool readWantsWrite_ = false;  // the last SSL_read needs the socket writable
  bool writeWantsRead_ = false;  // the last SSL_write needs it readable
  bool netEnded_ = false;        // nothing more comes from the browser
  bool libraryEnded_ = false;    // the library closed its end
  bool insideShut_ = false;
  size_t entry_ = 0;  // where this front's two poll entries stand
};

}  // namespace ziq
