#include "hosting/web_host.h"

#include <glib.h>
#include <libtelnet.h>
#include <libwebsockets.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <string_view>

#include "hosting/forwarded_for.h"
#include "hosting/output_queue.h"
#include "hosting/telnet_link.h"
#include "hosting/web_frame_guard.h"
#include "hosting/web_tls_front.h"
#include "web_files.h"

namespace ziq {
namespace {

constexpr size_t kChunk = 4096;
// Past this much unsent data a side stops reading from the other, as the
// telnet side does.
constexpr size_t kBufferLimit = OutputQueue::kLimit;
// A size message is "r" and two short numbers; anything longer is not one.
constexpr size_t kSizeMessageCap = 16;
// The largest window a page may report; the door needs at least 80x25.
constexpr int kMaxColumns = 1000, kMaxRows = 500;
// An HTTP request (headers included) that takes longer than this is dropped.
constexpr int kHttpTimeoutSeconds = 10;
// The library keeps tables as large as the descriptors it may see, and the
// host raises its limit as far as it may (often to a million): the web side
// is held to this many at once, each table to its size.
constexpr unsigned kWebDescriptors = 4096;
// How the page learns why the host ended a call: close codes of this
// protocol's own (4000-4999 are the application's), the host's words as the
// close reason. Any other end is a lost connection to the page.
constexpr auto kCloseLeft = static_cast<lws_close_status>(4000);
constexpr auto kCloseRefused = static_cast<lws_close_status>(4001);
// A close reason holds at most this many bytes.
constexpr size_t kCloseReasonCap = 123;

// Why the host ends a call, as the host's end of the telnet connection
// heard it; the browser's end tells the page once the last output is out.
struct CallEnding {
  std::optional<CallEnd> why;
  std::string words;
};

// The host's end of a web caller's telnet connection: a telnet link that
// also passes on why the call ends.
class WebLink : public TelnetLink {
 public:
  WebLink(int socket, CallerOrigin origin, std::shared_ptr<CallEnding> ending)
      : TelnetLink(socket, std::move(origin)), ending_(std::move(ending)) {}

  void Ending(CallEnd why, std::string_view words) override {
    if (!Open()) return;  // the page has been told already, or was never there
    while (!words.empty() && (words.front() == '\r' || words.front() == '\n')) words.remove_prefix(1);
    while (!words.empty() && (words.back() == '\r' || words.back() == '\n')) words.remove_suffix(1);
    ending_->why = why;
    ending_->words = std::string(words.substr(0, kCloseReasonCap));
  }

 private:
  std::shared_ptr<CallEnding> ending_;
};

// The browser's half of a web caller's telnet connection.
struct Gateway {
  lws* wsi = nullptr;
  int socket = -1;
  telnet_t* telnet = nullptr;
  std::string toBrowser;  // the door's output, not yet in a frame
  OutputQueue toHost;     // telnet bytes not yet written to the host
  char kind = 0;          // of the message being received: 'k' keys, 'r' size
  std::string sizeText;   // the size message so far
  bool readingPaused = false;
  bool hostClosed = false;
  bool sizeAgreed = false;  // the host asked for the window size
  int columns = 80, rows = 25;
  std::shared_ptr<CallEnding> ending = std::make_shared<CallEnding>();
  FrameGuard* guard = nullptr;  // what the browser sends passes it first
  bool unmasked = false;        // the guard met a frame without a mask
};

struct Asset {
  std::string path;
  std::string file;
  const char* mime;
};

const char* MimeType(std::string_view name) {
  auto endsWith = [name](std::string_view end) {
    return name.size() >= end.size() && name.substr(name.size() - end.size()) == end;
  };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".js")) return "text/javascript";
  if (endsWith(".css")) return "text/css";
  if (endsWith(".ttf")) return "font/ttf";
  return "application/octet-stream";
}

// What the browser's side agrees to: the host's echo and go-ahead
// suppression, and reporting the window size.
const telnet_telopt_t kGatewayOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

int HttpCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);
int TalkCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);

const lws_protocols kProtocols[] = {
    {"http", HttpCallback, 0, 0, 0, nullptr, 0},
    {"ziqtalk", TalkCallback, sizeof(Gateway*), kChunk, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

struct WebHost::State {
  NewCaller newCaller;
  LogLine log;
  std::vector<WebHostName> hostNames;
  std::vector<std::string> trustedProxies;
  std::vector<Asset> assets;
  GMainContext* glib = nullptr;
  GMainLoop* loop = nullptr;
  void* foreignLoops[1] = {nullptr};
  lws_context* context = nullptr;
  lws_vhost* vhost = nullptr;
  std::unique_ptr<TlsContext> tls;  // none: plain http
  std::list<TlsFront> fronts;
  std::list<Gateway> gateways;
  std::list<FrameGuard> guards;
  std::vector<GPollFD> glibFds;
  gint priority = 0;
  size_t at = 0;                  // where this side's entries begin in the poll array
  std::vector<Gateway*> polled;   // the gateways in poll order, after the GLib entries
  std::vector<FrameGuard*> polledGuards;  // then the guards'
  std::vector<TlsFront*> polledFronts;    // then the TLS fronts'
};

namespace {

WebHost::State& StateOf(lws* wsi) {
  return *static_cast<WebHost::State*>(lws_context_user(lws_get_context(wsi)));
}

// The browser's socket's ends, also when the library reads the plain stream
// of the host's own TLS.
ConnectionEnds BrowserEnds(lws* wsi) {
  if (const auto* ends = static_cast<const ConnectionEnds*>(lws_get_opaque_user_data(wsi))) {
    return *ends;
  }
  return EndsOf(lws_get_socket_fd(wsi));
}

// A header whole, however long: a proxy's X-Forwarded-For carries what the
// caller sent before the proxy's own entry.
std::string WholeHeader(lws* wsi, lws_token_indexes token) {
  int length = lws_hdr_total_length(wsi, token);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');  // and the NUL the copy ends with
  int n = lws_hdr_copy(wsi, text.data(), static_cast<int>(text.size()), token);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// Who is calling, for the limit per address and the log: the browser, or
// behind a trusted proxy the address the proxy names.
Peer CallerPeer(lws* wsi) {
  const WebHost::State& s = StateOf(wsi);
  Peer peer = BrowserEnds(wsi).peer;
  if (s.trustedProxies.empty()) return peer;
  return ForwardedPeer(peer, s.trustedProxies, WholeHeader(wsi, WSI_TOKEN_X_FORWARDED_FOR));
}

int EndTransaction(lws* wsi) { return lws_http_transaction_completed(wsi) ? -1 : 0; }

int Refuse(lws* wsi, unsigned int status) {
  if (lws_return_http_status(wsi, status, nullptr) != 0) return -1;
  return EndTransaction(wsi);
}

std::string Header(lws* wsi, lws_token_indexes token) {
  char text[256];
  int n = lws_hdr_copy(wsi, text, sizeof text, token);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// The Host as the log shows it: printable ASCII only.
std::string Printable(std::string text) {
  for (char& c : text) {
    if (c < 0x21 || c > 0x7E) c = '?';
  }
  return text;
}

// Answers 403 to a request for another site's name; false when it is for
// this host.
bool RefusedForeignHost(lws* wsi) {
  WebHost::State& s = StateOf(wsi);
  const ConnectionEnds ends = BrowserEnds(wsi);
  std::string host = Header(wsi, WSI_TOKEN_HOST);
  if (ends.localLength > 0 &&
      HostIsOurs(host, reinterpret_cast<const sockaddr*>(&ends.local), ends.localLength,
                 s.hostNames)) {
    return false;
  }
  s.log("refused web " + CallerPeer(wsi).text + ": Host \"" + Printable(host) +
        "\" is not a name of this host");
  return true;
}

int ServeRequest(lws* wsi, std::string_view path) {
  if (RefusedForeignHost(wsi)) return Refuse(wsi, HTTP_STATUS_FORBIDDEN);
  if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) {
    return Refuse(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED);
  }
  for (const Asset& a : StateOf(wsi).assets) {
    if (a.path != path) continue;
    int n = lws_serve_http_file(wsi, a.file.c_str(), a.mime, nullptr, 0);
    if (n < 0 || (n > 0 && lws_http_transaction_completed(wsi))) return -1;
    return 0;
  }
  return Refuse(wsi, HTTP_STATUS_NOT_FOUND);
}

int HttpCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  switch (reason) {
    case LWS_CALLBACK_HTTP:
      return ServeRequest(wsi, std::string_view(static_cast<const char*>(in), len));
    case LWS_CALLBACK_HTTP_FILE_COMPLETION:
      return EndTransaction(wsi);
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:  // a WebSocket, before it is accepted
      if (!RefusedForeignHost(wsi)) return 0;
      return lws_return_http_status(wsi, HTTP_STATUS_FORBIDDEN, nullptr) == 0 ? 1 : -1;
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      return -1;  // a WebSocket that asks for no protocol of ours
    default:
      return lws_callback_http_dummy(wsi, reason, user, in, len);
  }
}

// A page of another site must not call in on the browser's behalf: the
// WebSocket is taken only from a page that this host served, by http or,
// directly or behind a TLS proxy, by https.
bool FromOwnPage(lws* wsi) {
  std::string host = Header(wsi, WSI_TOKEN_HOST);
  std::string origin = Header(wsi, WSI_TOKEN_ORIGIN);
  return !host.empty() && (origin == "http://" + host || origin == "https://" + host);
}

void WantWrite(Gateway& g) {
  if (g.wsi != nullptr) lws_callback_on_writable(g.wsi);
}

void SendSize(Gateway& g) {
  if (!g.sizeAgreed) return;
  unsigned char size[4] = {static_cast<unsigned char>(g.columns >> 8),
                           static_cast<unsigned char>(g.columns & 0xFF),
                           static_cast<unsigned char>(g.rows >> 8),
                           static_cast<unsigned char>(g.rows & 0xFF)};
  telnet_subnegotiation(g.telnet, TELNET_TELOPT_NAWS, reinterpret_cast<const char*>(size),
                        sizeof size);
}

void OnTelnetEvent(telnet_t*, telnet_event_t* event, void* self) {
  Gateway& g = *static_cast<Gateway*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      g.toBrowser.append(event->data.buffer, event->data.size);
      WantWrite(g);
      break;
    case TELNET_EV_SEND:
      g.toHost.Append(std::string_view(event->data.buffer, event->data.size));
      break;
    case TELNET_EV_DO:
      if (event->neg.telopt == TELNET_TELOPT_NAWS) {
        g.sizeAgreed = true;
        SendSize(g);
      }
      break;
    default:
      break;
  }
}

void FlushToHost(Gateway& g) {
  // A host that has gone empties the queue; reading from it finds out.
  if (g.socket >= 0 && !g.toHost.Empty()) g.toHost.SendTo(g.socket);
  if (g.readingPaused && !g.toHost.Full() && g.wsi != nullptr) {
    lws_rx_flow_control(g.wsi, 1);
    g.readingPaused = false;
  }
}

void ReadFromHost(Gateway& g) {
  char buffer[kChunk];
  ssize_t n = read(g.socket, buffer, sizeof buffer);
  if (n > 0) {
    telnet_recv(g.telnet, buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    close(g.socket);
    g.socket = -1;
    g.hostClosed = true;
    WantWrite(g);  // the last output goes, then the page is told
  }
}

bool OpenGateway(lws* wsi, Gateway*& slot) {
  WebHost::State& s = StateOf(wsi);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return false;
  Gateway& g = s.gateways.emplace_back();
  g.wsi = wsi;
  g.socket = ends[0];
  g.telnet = telnet_init(kGatewayOptions, OnTelnetEvent, 0, &g);
  slot = &g;
  if (g.telnet == nullptr) {
    close(ends[1]);
    return false;
  }
  // A browser's terminal speaks UTF-8 whatever the telnet port's callers do.
  CallerOrigin origin{"web", CallerPeer(wsi), Charset::Utf8};
  s.newCaller(std::make_unique<WebLink>(ends[1], std::move(origin), g.ending));
  return true;
}

void CloseGateway(lws* wsi, Gateway*& slot) {
  if (slot == nullptr) return;
  Gateway* g = slot;
  slot = nullptr;
  if (g->socket >= 0) close(g->socket);  // the host sees the caller hang up
  if (g->telnet != nullptr) telnet_free(g->telnet);
  StateOf(wsi).gateways.remove_if([g](const Gateway& x) { return &x == g; });
}

int CloseWith(lws* wsi, lws_close_status status, std::string_view reason = {}) {
  std::string text(reason);
  lws_close_reason(wsi, status, reinterpret_cast<unsigned char*>(text.data()), text.size());
  return -1;
}

// Closes the page's socket once the host has ended the call, saying why.
int CloseAsTheHostEnded(lws* wsi, const CallEnding& ending) {
  if (ending.why == CallEnd::Left) return CloseWith(wsi, kCloseLeft);
  if (ending.why == CallEnd::Refused) return CloseWith(wsi, kCloseRefused, ending.words);
  return CloseWith(wsi, LWS_CLOSE_STATUS_GOINGAWAY);
}

void TakeSize(Gateway& g) {
  int columns = 0, rows = 0;
  char* end = nullptr;
  columns = static_cast<int>(std::strtol(g.sizeText.c_str(), &end, 10));
  if (*end == ',') rows = static_cast<int>(std::strtol(end + 1, &end, 10));
  if (*end != '\0' || columns <= 0 || rows <= 0) return;
  g.columns = std::clamp(columns, 80, kMaxColumns);
  g.rows = std::clamp(rows, 25, kMaxRows);
  SendSize(g);
}

// A client must wait for the handshake's answer before it sends frames;
// frames sent along with the request reached the library without passing
// the guard.
bool SentBeforeTheHandshake(const Gateway& g) { return g.guard != nullptr && g.guard->Passed() == 0; }

int Receive(lws* wsi, Gateway& g, std::string_view data) {
  if (SentBeforeTheHandshake(g)) return CloseWith(wsi, LWS_CLOSE_STATUS_PROTOCOL_ERR);
  if (lws_frame_is_binary(wsi)) return CloseWith(wsi, LWS_CLOSE_STATUS_UNACCEPTABLE_OPCODE);
  if (lws_is_first_fragment(wsi)) {
    g.kind = 0;
    g.sizeText.clear();
  }
  if (g.kind == 0 && !data.empty()) {
    g.kind = data[0];
    data.remove_prefix(1);
    if (g.kind != 'k' && g.kind != 'r') return CloseWith(wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION);
  }
  if (g.kind == 'k') {
    if (g.socket >= 0) telnet_send(g.telnet, data.data(), data.size());
  } else if (g.kind == 'r') {
    if (g.sizeText.size() + data.size() > kSizeMessageCap) {
      return CloseWith(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE);
    }
    g.sizeText.append(data);
    if (lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0) TakeSize(g);
  }
  FlushToHost(g);
  if (g.toHost.Full() && !g.readingPaused) {
    lws_rx_flow_control(wsi, 0);
    g.readingPaused = true;
  }
  return 0;
}

int Write(lws* wsi, Gateway& g) {
  if (g.unmasked) return CloseWith(wsi, LWS_CLOSE_STATUS_PROTOCOL_ERR, "unmasked frame");
  if (!g.toBrowser.empty()) {
    size_t n = std::min(kChunk, g.toBrowser.size());
    std::vector<unsigned char> frame(LWS_PRE + n);
    std::memcpy(frame.data() + LWS_PRE, g.toBrowser.data(), n);
    if (lws_write(wsi, frame.data() + LWS_PRE, n, LWS_WRITE_BINARY) < static_cast<int>(n)) {
      return -1;
    }
    g.toBrowser.erase(0, n);
  }
  if (!g.toBrowser.empty()) {
    lws_callback_on_writable(wsi);
  } else if (g.hostClosed) {
    return CloseAsTheHostEnded(wsi, *g.ending);
  }
  return 0;
}

// The browser's frames pass a guard before the library reads them (the
// library's connection is a plain one, also behind the host's own TLS).
void GuardFrames(lws* wsi, Gateway& g) {
  std::list<FrameGuard>& guards = StateOf(wsi).guards;
  FrameGuard& guard = guards.emplace_back();
  if (guard.Start(lws_get_socket_fd(wsi))) {
    g.guard = &guard;
  } else {
    guards.pop_back();
  }
}

int TalkCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  if (user == nullptr) return 0;  // the protocol's own events, before any connection
  Gateway*& slot = *static_cast<Gateway**>(user);
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      return FromOwnPage(wsi) ? 0 : -1;
    case LWS_CALLBACK_ESTABLISHED:
      slot = nullptr;
      if (!OpenGateway(wsi, slot)) return -1;
      GuardFrames(wsi, *slot);
      return 0;
    case LWS_CALLBACK_RECEIVE:
      if (slot == nullptr) return -1;
      return Receive(wsi, *slot, std::string_view(static_cast<const char*>(in), len));
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return slot == nullptr ? -1 : Write(wsi, *slot);
    case LWS_CALLBACK_CLOSED:
      CloseGateway(wsi, slot);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

namespace {

// A guard both of whose sides have closed goes; so does the library's
// connection it carried, so no gateway still names it. A TLS front goes once
// both its sides have closed, when the library's connection is gone.
void DropFinished(WebHost::State& s) {
  for (Gateway& g : s.gateways) {
    if (g.guard != nullptr && g.guard->Done()) g.guard = nullptr;
  }
  s.guards.remove_if([](const FrameGuard& guard) { return guard.Done(); });
  s.fronts.remove_if([](const TlsFront& front) { return front.Done(); });
}

}  // namespace

WebHost::WebHost() : state_(std::make_unique<State>()) {}

bool WebHost::Busy() const {
  const State& s = *state_;
  return !s.gateways.empty() ||
         std::any_of(s.guards.begin(), s.guards.end(), [](const FrameGuard& g) { return g.Closing(); }) ||
         std::any_of(s.fronts.begin(), s.fronts.end(), [](const TlsFront& f) { return f.Closing(); });
}

WebHost::~WebHost() {
  State& s = *state_;
  if (s.context != nullptr) lws_context_destroy(s.context);
  for (Gateway& g : s.gateways) {
    if (g.socket >= 0) close(g.socket);
    if (g.telnet != nullptr) telnet_free(g.telnet);
  }
  if (s.loop != nullptr) g_main_loop_unref(s.loop);
  if (s.glib != nullptr) {
    g_main_context_release(s.glib);
    g_main_context_unref(s.glib);
  }
}

bool WebHost::Start(const WebFiles& files, const WebAccess& access, NewCaller newCaller,
                    LogLine log, std::string& error) {
  State& s = *state_;
  s.newCaller = std::move(newCaller);
  s.log = std::move(log);
  s.hostNames = access.hostNames;
  s.trustedProxies = access.trustedProxies;
  for (const char* name : kWebFileNames) {
    std::string_view n = name;
    s.assets.push_back({n == "index.html" ? std::string("/") : "/" + std::string(n),
                        files.root + "/" + std::string(n), MimeType(n)});
  }
  for (const Asset& a : s.assets) {
    if (::access(a.file.c_str(), R_OK) != 0) {
      error = "the web page needs " + a.file + ": " + std::strerror(errno);
      return false;
    }
  }
  s.glib = g_main_context_new();
  g_main_context_acquire(s.glib);
  s.loop = g_main_loop_new(s.glib, FALSE);
  s.foreignLoops[0] = s.loop;
  lws_set_log_level(LLL_ERR, nullptr);
  lws_context_creation_info info{};
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
  info.protocols = kProtocols;
  info.options = LWS_SERVER_OPTION_GLIB | LWS_SERVER_OPTION_VALIDATE_UTF8;
  info.foreign_loops = s.foreignLoops;
  info.user = &s;
  info.timeout_secs = kHttpTimeoutSeconds;
  info.fd_limit_per_thread = kWebDescriptors;
  // HTTP/1.1 only: the checks above read the Host header, which HTTP/2 has not.
  info.alpn = "http/1.1";
  if (!access.tlsCertificate.empty()) {
    s.tls = std::make_unique<TlsContext>();
    if (!s.tls->Load(access.tlsCertificate, access.tlsKey, error)) return false;
  }
  s.context = lws_create_context(&info);
  if (s.context != nullptr) s.vhost = lws_get_vhost_by_name(s.context, "default");
  if (s.vhost == nullptr) {
    error = "the web side (libwebsockets) cannot start";
    return false;
  }
  return true;
}

void WebHost::Adopt(int socket) {
  State& s = *state_;
  if (s.tls == nullptr) {
    lws_adopt_socket_vhost(s.vhost, socket);
    return;
  }
  TlsFront& front = s.fronts.emplace_back();
  int plain = front.Start(s.tls->Get(), socket);
  lws* wsi = plain < 0 ? nullptr : lws_adopt_socket_vhost(s.vhost, plain);
  if (wsi == nullptr) {  // the library has closed its end
    s.fronts.pop_back();
    return;
  }
  lws_set_opaque_user_data(wsi, const_cast<ConnectionEnds*>(&front.Ends()));
}

void WebHost::AddPollEntries(std::vector<pollfd>& fds, int& timeoutMillis) {
  State& s = *state_;
  s.at = fds.size();
  g_main_context_prepare(s.glib, &s.priority);
  gint glibTimeout = -1;
  if (s.glibFds.size() < 16) s.glibFds.resize(16);
  for (;;) {
    gint n = g_main_context_query(s.glib, s.priority, &glibTimeout, s.glibFds.data(),
                                  static_cast<gint>(s.glibFds.size()));
    if (static_cast<size_t>(n) <= s.glibFds.size()) {
      s.glibFds.resize(static_cast<size_t>(n));
      break;
    }
    s.glibFds.resize(static_cast<size_t>(n));
  }
  for (const GPollFD& g : s.glibFds) fds.push_back({g.fd, static_cast<short>(g.events), 0});
  if (glibTimeout >= 0 && (timeoutMillis < 0 || glibTimeout < timeoutMillis)) {
    timeoutMillis = glibTimeout;
  }
  // Only open descriptors: poll() refuses more entries than the process may
  // hold descriptors.
  s.polled.clear();
  for (Gateway& g : s.gateways) {
    if (g.socket < 0) continue;
    pollfd entry{g.socket, 0, 0};
    if (g.toBrowser.size() < kBufferLimit) entry.events |= POLLIN;
    if (!g.toHost.Empty()) entry.events |= POLLOUT;
    fds.push_back(entry);
    s.polled.push_back(&g);
  }
  s.polledGuards.clear();
  for (FrameGuard& guard : s.guards) {
    guard.AddPollEntries(fds);
    s.polledGuards.push_back(&guard);
  }
  s.polledFronts.clear();
  for (TlsFront& front : s.fronts) {
    front.AddPollEntries(fds);
    s.polledFronts.push_back(&front);
  }
}

void WebHost::Service(const std::vector<pollfd>& fds) {
  State& s = *state_;
  size_t at = s.at + s.glibFds.size();
  for (size_t i = 0; i < s.polled.size(); ++i) {
    Gateway& g = *s.polled[i];
    const pollfd& entry = fds[at + i];
    if (entry.fd < 0 || g.socket != entry.fd) continue;
    if (entry.revents & (POLLIN | POLLHUP | POLLERR)) ReadFromHost(g);
    if (g.socket >= 0) FlushToHost(g);
  }
  for (TlsFront* front : s.polledFronts) front->Service(fds);
  for (FrameGuard* guard : s.polledGuards) guard->Service(fds);
  for (Gateway& g : s.gateways) {
    if (g.guard == nullptr || g.unmasked || !g.guard->Unmasked()) continue;
    g.unmasked = true;
    WantWrite(g);
  }
  for (size_t i = 0; i < s.glibFds.size(); ++i) {
    s.glibFds[i].revents = static_cast<gushort>(fds[s.at + i].revents);
  }
  g_main_context_check(s.glib, s.priority, s.glibFds.data(), static_cast<gint>(s.glibFds.size()));
  g_main_context_dispatch(s.glib);
  DropFinished(s);
}

}  // namespace ziq
