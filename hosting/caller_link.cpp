/*
 * Turns socket addresses into numeric text through one helper that both public functions share.
 */
#include "hosting/caller_link.h"

#include <netdb.h>

namespace ziq {
namespace {

Peer PeerFrom(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  // The numeric flags spare a reverse DNS lookup, which could stall the process; a failure gives
  // "?" for both texts rather than an error.
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {"?", "?"};
  }
  std::string h = host;
  std::string shown = h.find(':') != std::string::npos ? "[" + h + "]" : h;
  return {h, shown + ":" + port};
}

}  // namespace

std::string AddressText(const sockaddr* address, socklen_t length) {
  return PeerFrom(address, length).text;
}

Peer PeerOf(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {"?", "?"};
  return PeerFrom(reinterpret_cast<sockaddr*>(&address), length);
}

}  // namespace ziq
