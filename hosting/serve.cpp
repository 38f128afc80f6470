/*
 * Turns the command line into ServeOptions and brings the host up in a fixed order: limits and
 * folder checks, the seat ledger, signals, the password keeper, then one listener for each way in
 * that has a port. WaysIn describes each way as a row of functions, and RunServe treats the rows
 * alike: start, listen, register with CallerHost. Telnet and SSH sockets become caller links at
 * once, while web sockets go to WebHost, which gets a callback for adding callers. A failure
 * during the start prints a message and returns 1; after it, control stays in the host's Run until
 * that returns.
 */
#include "hosting/serve.h"

#include <netdb.h>
#include <systemd/sd-daemon.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include "terminal/console.h"
#include "hosting/accounts.h"
#include "hosting/forwarded_for.h"
#include "hosting/installed_files.h"
#include "hosting/password_keeper.h"
#include "hosting/serve_host.h"
#include "hosting/serve_seat.h"
#include "hosting/ssh_caller.h"
#include "hosting/telnet_link.h"
#include "hosting/test_bbs.h"
#include "hosting/tls_files.h"
#include "hosting/web_host.h"

namespace ziq {
namespace {

constexpr int kDefaultMinutes = 60;

// Each caller costs the host descriptors (the connection, the door's pty, the
// web side's), so it takes all it may: the soft limit is raised to the hard
// one. The limit it had is kept for the doors.
rlimit RaiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  // A failed raise is ignored and the host goes on with the limit it had. With a soft limit of
  // 1024 and a hard one of 4096, the host gets 4096 and the caller gets back the pair 1024 and
  // 4096.
  if (raised.rlim_cur != limit.rlim_cur) setrlimit(RLIMIT_NOFILE, &raised);
  return limit;
}

// Tries the addresses found for the name in order and keeps the first one that can be bound and
// listened on. Returns its descriptor, with the bound address in where, or -1. The error text is
// prepared before the loop and collects the reason of each failed bind or listen, so it counts
// only when the result is -1.
int Listen(const std::string& address, const std::string& port, std::string& where,
           std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV accepts the port as a number only, so no service name is looked up.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(address.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    error = "cannot use address " + address + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  error = "cannot listen on " + address + " port " + port;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      error += std::string(": ") + std::strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    // The address is read back from the socket because port 0 lets the kernel choose; the
    // announcement then shows the real port.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    where = AddressText(reinterpret_cast<sockaddr*>(&bound), length);
  }
  return fd;
}

// The ways in, one row each: its name, its port (none: the way is off), what
// it must have before it listens, what becomes of a connection taken there,
// what a connection the host has no room for is told, and the log line that
// says where it listens.
struct Way {
  std::string name;
  std::string port;
  // Returns false with a message in error when the way cannot be used; RunServe then does not
  // listen on it.
  std::function<bool(std::string& error)> start;
  std::function<void(int socket)> take;
  std::string busy;
  // Null for a way that has no such object, as with telnet.
  WaySide* side;
  std::function<std::string(const std::string& where)> announce;
};

bool NothingToStart(std::string&) { return true; }

// journal: the log goes to the systemd journal, where nobody can press Ctrl-C.
std::vector<Way> WaysIn(const ServeOptions& options, int nodeCount, bool journal,
                        CallerHost& host, WebHost& web, ServeLog& log, SshServer& ssh) {
  // The functions hold references to the options, host, web, log and ssh objects, so a row may be
  // used only while those live. nodeCount and journal are copied, being plain parameters that end
  // with this call.
  return {
      {"telnet", options.port, NothingToStart,
       [&host](int socket) {
         CallerOrigin origin{"telnet", PeerOf(socket), CharsetSetting(Charset::Cp437)};
         host.AddCaller(std::make_unique<TelnetLink>(socket, std::move(origin)));
       },
       "\r\nSorry, the teleconference cannot take another call just now. Please call again "
       "later.\r\n",
       nullptr,
       [&options, nodeCount, journal](const std::string& where) {
         return "listening on " + where + " for " + options.dir + " (" +
                std::to_string(nodeCount) + " nodes)" + (journal ? "" : "; Ctrl-C stops the host");
       }},
      {"web", options.webPort,
       [&options, &host, &web, &log](std::string& error) {
         std::string root = options.webRoot.empty() ? ShippedWebRoot() : options.webRoot;
         if (root.empty()) {
           error = "the web page is not installed beside ziqhost; give its folder with --web-root DIR";
           return false;
         }
         // The connection itself goes to web.Adopt; callers from the web reach the host only
         // through the callback given here.
         return web.Start(
             {root}, {options.webHosts, options.tlsCert, options.tlsKey, options.trustedProxies},
             [&host](std::unique_ptr<CallerLink> link) { host.AddCaller(std::move(link)); },
             [&log](const std::string& line) { log.Event(line); }, error);
       },
       [&web](int socket) { web.Adopt(socket); },
       "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       &web,
       [&options](const std::string& where) {
         // Testing the certificate alone is enough, since ParseServeOptions refuses a certificate
         // without a key.
         return "web page on " + std::string(options.tlsCert.empty() ? "http" : "https") +
                "://" + where + "/";
       }},
      {"ssh", options.sshPort,
       [&options, &ssh](std::string& error) { return ssh.Start(options.dir, error); },
       [&host, &ssh](int socket) {
         CallerOrigin origin{"ssh", PeerOf(socket), CharsetSetting(Charset::Cp437)};
         host.AddCaller(std::make_unique<SshLink>(ssh, socket, std::move(origin)));
       },
       // A line before the protocol's own, which clients show or skip.
       "Sorry, the teleconference cannot take another call just now. Please call again later.\r\n",
       &ssh,
       [&ssh](const std::string& where) {
         return "ssh on " + where + " (host key " + ssh.Fingerprint() + ")";
       }},
  };
}

}  // namespace

namespace {

// Accepts a decimal number only if the whole text is used up: "80" gives 80, "80x" stops at the x
// and gives nothing. Empty text needs its own test because strtol reads it as 0 with nothing left
// over. A number too large for long is clamped by strtol and then fails the range test, given the
// small ranges used here.
std::optional<long> NumberIn(const std::string& text, long low, long high) {
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < low || n > high) return std::nullopt;
  return n;
}

// Takes the value of one option; false with a message in error.
bool TakeOption(const std::string& option, const std::string& value, ServeOptions& options,
                std::string& error) {
  if (option == "--address") {
    options.address = value;
  } else if (option == "--tls-cert") {
    options.tlsCert = value;
  } else if (option == "--tls-key") {
    options.tlsKey = value;
  } else if (option == "--web-root") {
    options.webRoot = AbsoluteDir(value);
  } else if (option == "--web-host") {
    std::optional<WebHostName> name = ParseWebHostName(value);
    if (!name) {
      error = "--web-host needs a host name, with or without a port (bbs.example.org:443)";
      return false;
    }
    options.webHosts.push_back(*name);
  } else if (option == "--trusted-proxy") {
    std::optional<std::string> address = CanonicalAddress(value);
    if (!address) {
      error = "--trusted-proxy needs the proxy's IP address (127.0.0.1, ::1)";
      return false;
    }
    options.trustedProxies.push_back(*address);
  } else if (option == "--minutes") {
    // 0 is a valid answer and differs from leaving the option out, which keeps minutes unset.
    auto minutes = NumberIn(value, 0, 32767);
    if (!minutes) {
      error = "--minutes needs a number from 0 (no limit) to 32767";
      return false;
    }
    options.minutes = static_cast<int>(*minutes);
  } else {  // --port, --web, --ssh, --max-per-address
    auto number = NumberIn(value, 0, 65535);
    if (!number) {
      error = option + " needs a number from 0 to 65535";
      return false;
    }
    // Ports go back to text because an empty string means that the way is off. "--web 0" therefore
    // stores "0", which turns the web page on at any free port, and "0080" is stored as "80".
    if (option == "--max-per-address") {
      options.maxPerAddress = static_cast<int>(*number);
    } else {
      (option == "--web" ? options.webPort : option == "--ssh" ? options.sshPort : options.port) =
          std::to_string(*number);
    }
  }
  return true;
}

// The options that use up the next argument. A name added here also needs a branch in TakeOption,
// or it falls into the last one, is read as a number and overwrites the telnet port.
const char* const kValueOptions[] = {"--port",     "--web",      "--ssh",     "--address",
                                     "--web-host", "--tls-cert", "--tls-key", "--web-root",
                                     "--minutes",  "--max-per-address", "--trusted-proxy"};

}  // namespace

bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions& options,
                       std::string& error) {
  // A repeated option replaces its earlier value, except --web-host and --trusted-proxy, which add
  // to their lists.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--accounts") {
      options.accounts = true;
      continue;
    }
    bool takesValue = std::find(std::begin(kValueOptions), std::end(kValueOptions), a) !=
                      std::end(kValueOptions);
    if (takesValue && i + 1 >= args.size()) {
      error = a + " needs a value";
      return false;
    }
    if (takesValue) {
      // The next argument is the value whatever it looks like: "--port --web" tries "--web" as a
      // port and fails as not a number.
      if (!TakeOption(a, args[++i], options, error)) return false;
    } else if (!a.empty() && a[0] != '-' && options.dir.empty()) {
      options.dir = AbsoluteDir(a);
    } else {
      error = (!a.empty() && a[0] == '-' ? "unknown option " : "unexpected argument ") + a;
      return false;
    }
  }
  // These checks wait for the end of the loop so that the order of the arguments does not matter.
  if (options.dir.empty()) {
    error = "no system folder given";
    return false;
  }
  // True when exactly one of the two is given.
  if (options.tlsCert.empty() != options.tlsKey.empty()) {
    error = "--tls-cert and --tls-key go together";
    return false;
  }
  if (options.webPort.empty() &&
      (!options.tlsCert.empty() || !options.webHosts.empty() || !options.trustedProxies.empty())) {
    error = "--tls-cert, --tls-key, --web-host and --trusted-proxy are for the web page: give --web too";
    return false;
  }
  return true;
}

int RunServe(const ServeOptions& options) {
  // The limit from before the raise is passed on to CallerHost below, for the doors.
  const rlimit doorFiles = RaiseDescriptorLimit();
  std::string error;
  int nodeCount = SystemNodeCount(options.dir, error);
  if (nodeCount == 0) {
    std::fprintf(stderr, "ziqhost serve: %s\n", error.c_str());
    return 1;
  }
  // Node 1's door is looked up here so that a folder without a built door stops the start before
  // any port is open.
  std::string door = DoorForNode(options.dir, 1).program;
  if (access(door.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "ziqhost serve: the door %s is missing (build it first)\n", door.c_str());
    return 1;
  }
  // Nothing before the signals are taken may wait for ever with them
  // blocked: until then Ctrl-C and SIGTERM end the host the default way.
  signal(SIGPIPE, SIG_IGN);
  const bool journal = StdoutIsJournal();
  ServeLog log(stdout, stderr, !journal);
  SeatLedger ledger;
  std::string warning;
  if (!ledger.Open(options.dir, nodeCount, warning, error)) {
    std::fprintf(stderr, "ziqhost serve: %s\n", error.c_str());
    return 1;
  }
  // A warning is logged and the start goes on; only a false result from Open ends it.
  if (!warning.empty()) log.Error(warning);
  // Blocked before anything may start a thread (the web side's libraries), so
  // that only the signalfd takes them.
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&handled, sig);
  // A blocked mask survives fork and exec, which is why RunChild in the bridge clears it before it
  // runs a door.
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  int signals = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals < 0) {
    std::fprintf(stderr, "ziqhost serve: cannot take signals: %s\n", std::strerror(errno));
    return 1;
  }
  // The keeper is made before anything else holds a descriptor or a thread;
  // it keeps the signals blocked and ends when the host does.
  PasswordKeeper keeper;
  // Without --accounts neither call is made. With it, the keeper starts only after CheckAccounts
  // has succeeded.
  if (options.accounts && !(CheckAccounts(options.dir, error) && keeper.Start(options.dir, error))) {
    std::fprintf(stderr, "ziqhost serve: %s\n", error.c_str());
    return 1;
  }
  SshServer ssh;
  std::optional<bool> unlimited;
  // Three states: unset without --minutes, true for "--minutes 0", false for any other number. The
  // host gets this beside the minutes themselves, since the default of 60 alone would not show
  // whether the sysop asked for it.
  if (options.minutes) unlimited = *options.minutes == 0;
  // host is given references to ledger, log and, with accounts, keeper. They are declared before
  // it, as is ssh, so they are destroyed after it; keep that order.
  CallerHost host({options.dir, nodeCount, options.minutes.value_or(kDefaultMinutes),
                   options.maxPerAddress, doorFiles, unlimited},
                  ledger, log);
  if (options.accounts) host.OwnNames(keeper);
  WebHost web;
  std::vector<std::string> announcements;
  for (Way& way : WaysIn(options, nodeCount, journal, host, web, log, ssh)) {
    if (way.port.empty()) continue;
    std::string where;
    // start runs before Listen, so no connection can arrive at a way that is not ready. If either
    // fails, the whole host gives up, even when an earlier way already listens.
    int fd = way.start(error) ? Listen(options.address, way.port, where, error) : -1;
    if (fd < 0) {
      std::fprintf(stderr, "ziqhost serve: %s\n", error.c_str());
      return 1;
    }
    host.AddListener({way.name, fd, way.take, way.busy, way.side});
    // Held back until every way listens, so that a start that fails halfway announces nothing.
    announcements.push_back(way.announce(where));
  }
  for (const std::string& line : announcements) log.Event(line);
  // Under systemd (Type=notify): the host is ready once it listens.
  sd_notify(1, "READY=1");  // 1: the doors do not inherit the socket
  int rc = host.Run(signals);
  close(signals);
  return rc;
}

int ServeCommand(const std::vector<std::string>& args) {
  ServeOptions options;
  std::string error;
  if (!ParseServeOptions(args, options, error)) {
    std::fprintf(stderr, "ziqhost serve: %s\n", error.c_str());
    return 2;
  }
  // Checked ahead of RunServe, whose failures to start return 1, so that a refused file can have
  // an answer of its own.
  if (!options.tlsCert.empty() && !CheckTlsFiles(options.tlsCert, options.tlsKey, error)) {
    std::fprintf(stderr, "ziqhost serve: %s\n", error.c_str());
    return kServeFileRefused;
  }
  return RunServe(options);
}

}  // namespace ziq
