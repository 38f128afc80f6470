// Loopback TCP for the benchmarks that play callers of a host: small writes
// leave at once, as the hosts send theirs; reading until a text shows, and a
// `ziqhost serve` whose log the benchmark reads.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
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

// Appends what arrives on fd to into before the deadline; false on timeout
// or an end of the connection.
inline bool ReadMore(int fd, std::chrono::steady_clock::time_point deadline, std::string& into) {
  int left = test::MillisLeft(deadline);
  pollfd p{fd, POLLIN, 0};
  if (left <= 0 || poll(&p, 1, left) <= 0) return false;
  char buffer[65536];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

// Reads into seen until it holds text; false when waitMillis pass first.
inline bool ReadUntil(int fd, std::string& seen, const std::string& text, int waitMillis = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMillis);
  while (seen.find(text) == std::string::npos) {
    if (!ReadMore(fd, deadline, seen)) return false;
  }
  return true;
}

// Starts `ziqhost serve folder --port 0` with the further arguments, its log
// (standard output) on a pipe whose reading end goes to log. The host's pid.
inline pid_t StartServe(const std::string& folder, const std::vector<std::string>& more, int& log) {
  int out[2];
  if (pipe(out) != 0) return -1;
  std::string program = std::string(ZIQ_BUILD_DIR) + "/ziqhost";
  std::vector<std::string> args = {program, "serve", folder, "--port", "0"};
  args.insert(args.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t host = fork();
  if (host == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  log = out[0];
  return host;
}

// The number that follows after in log (a port); 0 when log does not say it.
inline int PortAfter(const std::string& log, const std::string& after) {
  size_t at = log.find(after);
  return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + after.size());
}

}  // namespace ziq::bench
