// A plain TCP client for the web side's tests: it sends bytes as they are
// and collects whatever comes back.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tests/support/loopback.h"

namespace ziq::test {

class RawClient {
 public:
  // To 127.0.0.1:port, from 127.0.0.1 or the loopback address given.
  explicit RawClient(int port, const char* source = nullptr)
      : fd_(source != nullptr ? ConnectLoopbackFrom(source, port) : ConnectLoopback(port)) {}
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }

  // False once the host has closed the connection, or has taken nothing for
  // two seconds.
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 2000) <= 0) return false;
      ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }

  // Reads until the text has arrived or the connection is closed.
  bool WaitFor(const std::string& text, int timeoutMillis = 10000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (received_.find(text) == std::string::npos) {
      if (closed_ || Clock::now() >= deadline) return false;
      Pump(50);
    }
    return true;
  }

  bool WaitClosed(int timeoutMillis = 30000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (!closed_ && Clock::now() < deadline) Pump(50);
    return closed_;
  }

  const std::string& Received() const { return received_; }

 private:
  using Clock = std::chrono::steady_clock;

  void Pump(int millis) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&p, 1, millis) <= 0) return;
    char buffer[65536];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      closed_ = true;
    } else {
      received_.append(buffer, static_cast<size_t>(n));
    }
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

}  // namespace ziq::test
