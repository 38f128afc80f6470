// `ziqhost serve DIR [--port N] [--web N] [--ssh N] [--address A]
// [--web-host NAME]... [--tls-cert FILE --tls-key FILE] [--trusted-proxy A]...
// [--max-per-address N] [--accounts] [--web-root DIR] [--minutes M]`: a telnet
// host for a Ziqtalk system made by `ziqhost init`, with --web a page for
// callers from a browser on a second port (https only with a certificate and
// key; behind the reverse proxies named, each web caller has the address the
// proxy names), with --ssh an SSH port; with --accounts names are owned, each
// by its password. Each caller
// gives a name, gets the lowest free node and talks to that node's door on a
// pseudo-terminal; the node is freed when the door ends. SIGINT and SIGTERM
// hang up every door, wait for them and stop the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hosting/web_host_names.h"

namespace ziq {

struct ServeOptions {
  std::string dir;  // absolute
  std::string address = "127.0.0.1";
  std::string port = "2323";  // 0: any free port (the log line names it)
  std::string webPort;        // empty: no web page
  std::vector<WebHostName> webHosts;  // Host names the page answers besides the address
  std::string tlsCert, tlsKey;        // both or neither; with them https only
  // Web peers whose X-Forwarded-For names the caller (canonical addresses).
  std::vector<std::string> trustedProxies;
  int maxPerAddress = 4;  // connections at once from one address; 0: no limit
  std::string sshPort;    // empty: no SSH
  bool accounts = false;  // names are owned (DIR/ziqhost.accounts)
  std::string webRoot;    // empty: the page installed with the program
  // Each call's minutes, 0 for no limit; unset: 60, and a node made with
  // `init --unlimited N` keeps its unlimited time.
  std::optional<int> minutes;
};

// ServeCommand's answer when a file the sysop named cannot be used: the
// reason is on standard error already, and the exit code is 2 without the
// usage text.
constexpr int kServeFileRefused = -2;

// Parses the arguments after "serve"; false with a message in error.
bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions& options,
                       std::string& error);
// Runs the host until it is stopped: 0, or 1 when it cannot start (no
// system in the folder, no door program, the address cannot be used).
int RunServe(const ServeOptions& options);
// The subcommand: parse, then run; 2 on bad arguments, kServeFileRefused
// for a certificate or key that cannot be used.
int ServeCommand(const std::vector<std::string>& args);

}  // namespace ziq
