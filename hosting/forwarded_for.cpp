/*
 * Decides which address a web connection counts as. The peer's address and the header's last entry
 * both go through CanonicalAddress, so the proxy list can be searched by plain string equality.
 * When a step fails, the peer comes back unchanged.
 */
#include "hosting/forwarded_for.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace ziq {

std::optional<std::string> CanonicalAddress(std::string_view text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string address(text);
  char shown[INET6_ADDRSTRLEN];
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    return inet_ntop(AF_INET, &v4, shown, sizeof shown);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return inet_ntop(AF_INET, &v6.s6_addr[12], shown, sizeof shown);
  return inet_ntop(AF_INET6, &v6, shown, sizeof shown);
}

Peer ForwardedPeer(const Peer& peer, const std::vector<std::string>& trustedProxies,
                   std::string_view forwardedFor) {
  std::optional<std::string> from = CanonicalAddress(peer.address);
  if (!from || std::find(trustedProxies.begin(), trustedProxies.end(), *from) == trustedProxies.end()) {
    return peer;
  }
  size_t comma = forwardedFor.rfind(',');
  std::string_view last = comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  std::optional<std::string> caller = CanonicalAddress(last);
  if (!caller) return peer;
  return {*caller, *caller + " via " + peer.text};
}

}  // namespace ziq
