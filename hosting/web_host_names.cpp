/*
 * Decides whether a Host header names this host. HostIsOurs splits the header with
 * ParseWebHostName, then tries localhost, the connection's local address and the given names in
 * that order. Both addresses are first brought to one 16-byte IPv6 form, so they can be compared
 * byte by byte. A header that does not parse is refused, and no state is kept between calls.
 */
#include "hosting/web_host_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace ziq {
namespace {

bool NameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// The sizes are compared first, so std::equal never runs past the end of b. Only ASCII capitals
// are folded, by adding 32 ('A' 65 becomes 97), whatever the locale.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// The address a Host's name part spells, as IPv6 (IPv4 mapped into it).
std::optional<in6_addr> LiteralAddress(const std::string& name) {
  in6_addr a{};
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    a.s6_addr[10] = a.s6_addr[11] = 0xFF;
    std::memcpy(&a.s6_addr[12], &v4, 4);
    return a;
  }
  if (inet_pton(AF_INET6, name.c_str(), &a) == 1) return a;
  return std::nullopt;
}

// A length too short for its family gives nullopt, such as the 0 that EndsOf leaves when
// getsockname fails; only localhost and the given names can match then.
std::optional<in6_addr> LocalAddress(const sockaddr* local, socklen_t length) {
  in6_addr a{};
  if (local->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    a.s6_addr[10] = a.s6_addr[11] = 0xFF;
    std::memcpy(&a.s6_addr[12], &reinterpret_cast<const sockaddr_in*>(local)->sin_addr, 4);
    return a;
  }
  if (local->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    return reinterpret_cast<const sockaddr_in6*>(local)->sin6_addr;
  }
  return std::nullopt;
}

}  // namespace

std::optional<WebHostName> ParseWebHostName(std::string_view text) {
  WebHostName parsed;
  std::string_view name = text, port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // In "[::1]:80" the bracket closes at 4, so three characters from 1 give "::1" and the rest is
    // ":80".
    name = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || rest.size() == 1)) return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
    in6_addr ignored{};
    if (inet_pton(AF_INET6, std::string(name).c_str(), &ignored) != 1) return std::nullopt;
  } else {
    // An IPv6 address without brackets fails here: "fe80::1" splits into "fe80" and ":1", which is
    // no number.
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      name = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (name.empty() || !std::all_of(name.begin(), name.end(), NameCharacter)) return std::nullopt;
  }
  if (!port.empty()) {
    // Five digits at most keep std::stoi from overflowing; 99999 still gets through and is refused
    // by the range check.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
          return c >= '0' && c <= '9';
        })) {
      return std::nullopt;
    }
    parsed.port = std::stoi(std::string(port));
    if (parsed.port < 1 || parsed.port > 65535) return std::nullopt;
  }
  parsed.name = std::string(name);
  return parsed;
}

bool HostIsOurs(std::string_view host, const sockaddr* local, socklen_t length,
                const std::vector<WebHostName>& names) {
  std::optional<WebHostName> asked = ParseWebHostName(host);
  if (!asked) return false;
  if (SameName(asked->name, "localhost")) return true;
  std::optional<in6_addr> literal = LiteralAddress(asked->name);
  std::optional<in6_addr> ours = LocalAddress(local, length);
  if (literal && ours && std::memcmp(&*literal, &*ours, sizeof(in6_addr)) == 0) return true;
  for (const WebHostName& n : names) {
    // A port that does not match does not end the search, since the same name may stand in the
    // list again with another port.
    if (!SameName(n.name, asked->name)) continue;
    if (n.port == 0 || n.port == asked->port) return true;
    if (asked->port == 0 && (n.port == 80 || n.port == 443)) return true;
  }
  return false;
}

}  // namespace ziq
