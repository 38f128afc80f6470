// Loopback TCP for the benchmarks that play callers of a host: small writes
// leave at once, as the hosts send theirs.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "tests/support/loopback.h"

namespace ziq::bench {

// A connection to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port) {
  int fd = test::ConnectLoopback(port);
  int one = 1;
  if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Sends all of bytes, or stops where the peer went away.
inline void SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace ziq::bench
