// The caller behind a reverse proxy. Every caller who comes through a proxy
// comes from the proxy's own address, so the limit per address and the log
// would take them all for one caller. A proxy the sysop trusts
// (--trusted-proxy ADDRESS) names the address it was reached from in the
// request's X-Forwarded-For, appended to whatever the request said before:
// only the last entry is the proxy's word, the ones before it are the
// caller's. From any other peer the header is the caller's own word and
// counts for nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/caller_link.h"

namespace ziq {

// An IP address in one form ("127.0.0.1", "2001:db8::1"; an IPv4 address
// mapped into IPv6 as IPv4, an IPv6 one in brackets without them); nullopt
// when the text is no IP address.
std::optional<std::string> CanonicalAddress(std::string_view text);

// The caller of a web connection from peer: when the peer is one of the
// trusted proxies (canonical addresses) and the last entry of the
// X-Forwarded-For it sent is an address, that address, shown as "ADDRESS
// via PEER"; otherwise the peer itself.
Peer ForwardedPeer(const Peer& peer, const std::vector<std::string>& trustedProxies,
                   std::string_view forwardedFor);

}  // namespace ziq
