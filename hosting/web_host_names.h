// Which Host a web request may name. A page that is served for any Host can
// be taken over by a foreign site whose name is made to point at this host
// (DNS rebinding): the visitor's browser then sends that site's name as both
// Host and Origin. So a request is served only when its Host is this host:
// the address its connection came in on, localhost, or a name the sysop gave
// with --web-host.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ziq {

// A name given with --web-host, with or without a port. IPv6 addresses are
// kept without their brackets.
struct WebHostName {
  std::string name;
  int port = 0;  // 0: any port
};

// "NAME", "NAME:PORT", "[IPV6]" or "[IPV6]:PORT"; nullopt when it is none of
// these (a character no host name holds, a port that is not 1 to 65535).
std::optional<WebHostName> ParseWebHostName(std::string_view text);

// Whether a Host header names this host for a connection that came in on the
// local address given. A Host without a port matches a name given with port
// 80 or 443, the ports a browser leaves out.
bool HostIsOurs(std::string_view host, const sockaddr* local, socklen_t length,
                const std::vector<WebHostName>& names);

}  // namespace ziq
