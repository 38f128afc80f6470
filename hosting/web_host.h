// The web side of the telnet host: a page at / with a terminal (xterm.js and
// the files beside it in the web root) and a WebSocket endpoint at /ws that
// the page connects to. HTTP and WebSocket are libwebsockets', run on a
// GLib main context that the host's own poll loop drives, so one poll() waits
// for telnet callers, web callers and doors alike.
//
// Each web caller is handed to the host as a telnet connection (one end of a
// socket pair; the other end speaks telnet for the browser), so a browser is
// seated exactly like a telnet client: the name prompt, the lowest free node,
// the window size, the refusal when every node is taken. When the host ends
// the call the page is told why in the close code: 4000 when the caller has
// left the teleconference, 4001 with the host's words as the reason when the
// host let the caller go (every node busy); any other close is a lost
// connection.
//
// The page speaks text frames: "k" followed by typed keys (UTF-8), or
// "r" followed by "COLUMNS,ROWS" when the terminal changes size. The door's
// output goes to the page in binary frames, so that a UTF-8 sequence cut
// between two frames reaches the terminal whole. Binary or invalid UTF-8
// frames from the page, and a WebSocket whose Origin is not the page's own
// host, close the connection. A request whose Host is not this host's is
// answered 403 (see web_host_names.h). With a certificate the host speaks
// TLS itself in front of the library (web_tls_front.h), so the library's
// connections are plain ones either way.
#pragma once

#include <poll.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hosting/caller_link.h"
#include "hosting/web_host_names.h"

namespace ziq {

// Where the page's files are found: one folder, the web root, that holds
// each of them under its name on the page.
struct WebFiles {
  std::string root;
};

// How browsers reach the web side: the names a request's Host may give
// besides the address and localhost, with a certificate and its key https
// and wss only, and the reverse proxies whose word on the caller's address
// is taken (see forwarded_for.h).
struct WebAccess {
  std::vector<WebHostName> hostNames;
  std::string tlsCertificate;  // empty: plain http
  std::string tlsKey;
  std::vector<std::string> trustedProxies;  // canonical addresses
};

class WebHost : public WaySide {
 public:
  // A new web caller, for the host's seat path.
  using NewCaller = std::function<void(std::unique_ptr<CallerLink> link)>;
  // A line for the host's log.
  using LogLine = std::function<void(const std::string& line)>;

  WebHost();
  ~WebHost() override;
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // False with a message in error when a file of the page is missing or the
  // library cannot start.
  bool Start(const WebFiles& files, const WebAccess& access, NewCaller newCaller, LogLine log,
             std::string& error);
  // Takes an accepted HTTP connection.
  void Adopt(int socket);
  // Appends what the web side waits for and lowers timeoutMillis (-1: none)
  // to when it next has something to do; Service takes the same entries back
  // after poll().
  void AddPollEntries(std::vector<pollfd>& fds, int& timeoutMillis) override;
  void Service(const std::vector<pollfd>& fds) override;
  // While a WebSocket is open, or a closed one's last bytes still go out.
  bool Busy() const override;

  // What the library's callbacks reach through their context.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ziq
