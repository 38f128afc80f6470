// A small telnet client for the hosting tests: it speaks just enough of the
// protocol (agrees to the host's echo and go-ahead suppression, reports an
// 80x25 window when asked, refuses everything else) and shows what arrives on
// a terminal emulator screen.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/vterm_screen.h"

namespace ziq::test {

inline constexpr char kIac = '\xff';
inline constexpr unsigned char kWill = 251, kWont = 252, kDo = 253, kDont = 254;
inline constexpr unsigned char kSb = 250, kSe = 240;
inline constexpr unsigned char kEcho = 1, kSga = 3, kNaws = 31;

class TelnetClient {
 public:
  // Connects to 127.0.0.1:port.
  explicit TelnetClient(int port) : fd_(ConnectLoopback(port)) {
    if (fd_ < 0) {
      std::cerr << "connect to port " << port << " failed: " << std::strerror(errno) << "\n";
      connected_ = false;
    }
  }
  // Speaks over a descriptor that is already connected (taken over).
  explicit TelnetClient(int fd, bool) : fd_(fd) {}
  // From now on answers no negotiation, as a raw TCP client (nc) does; what
  // arrives is still shown without the telnet commands.
  void AnswerNothing() { answers_ = false; }
  ~TelnetClient() { HangUp(); }
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  // Sends the bytes as they are (the test writes any IAC itself).
  void Type(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  bool WaitFor(std::string_view text, int timeoutMillis = 10000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (!screen_.Contains(text)) {
      if (!connected_ || Clock::now() >= deadline) {
        std::cerr << "WaitFor(\"" << text << "\") gave up; the screen shows:\n"
                  << screen_.Dump() << "\n";
        return false;
      }
      Pump(50);
    }
    return true;
  }

  // Reads until the host closes the connection.
  bool WaitClosed(int timeoutMillis = 10000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (connected_ && Clock::now() < deadline) Pump(50);
    return !connected_;
  }

  void Pump(int millis) {
    if (fd_ < 0 || !connected_) return;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, millis) <= 0) return;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      connected_ = false;
      return;
    }
    for (ssize_t i = 0; i < n; ++i) Take(static_cast<unsigned char>(buffer[i]));
    screen_.Feed(shown_);
    transcript_ += shown_;
    shown_.clear();
  }

  // The port this end of the connection has: the host logs it with the address.
  int LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
  }

  void HangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    connected_ = false;
  }

  VtermScreen& Screen() { return screen_; }
  // Every byte shown so far (the telnet commands taken out).
  const std::string& Transcript() const { return transcript_; }
  // Every command received, as "WILL 1", "DO 31", "SB 24"...
  const std::vector<std::string>& Commands() const { return commands_; }
  bool Received(const std::string& command) const {
    for (const auto& c : commands_) {
      if (c == command) return true;
    }
    return false;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Reply(unsigned char verb, unsigned char option) {
    std::string r = {kIac, static_cast<char>(verb), static_cast<char>(option)};
    Type(r);
  }

  void Negotiate(unsigned char verb, unsigned char option) {
    static const char* const kNames[] = {"WILL", "WONT", "DO", "DONT"};
    commands_.push_back(std::string(kNames[verb - kWill]) + " " + std::to_string(option));
    if (!answers_) return;
    if (verb == kWill) Reply(option == kEcho || option == kSga ? kDo : kDont, option);
    if (verb == kDo && option == kNaws) {
      Reply(kWill, kNaws);
      Type(std::string{kIac, static_cast<char>(kSb), static_cast<char>(kNaws), 0, 80, 0, 25,
                       kIac, static_cast<char>(kSe)});
    } else if (verb == kDo) {
      Reply(kWont, option);
    }
  }

  void Take(unsigned char c) {
    switch (state_) {
      case State::Data:
        if (c == 255) {
          state_ = State::Iac;
        } else {
          shown_.push_back(static_cast<char>(c));
        }
        break;
      case State::Iac:
        if (c == 255) {
          shown_.push_back(kIac);
          state_ = State::Data;
        } else if (c >= kWill && c <= kDont) {
          verb_ = c;
          state_ = State::Option;
        } else if (c == kSb) {
          state_ = State::SubOption;
        } else {
          commands_.push_back("IAC " + std::to_string(c));
          state_ = State::Data;
        }
        break;
      case State::Option:
        Negotiate(verb_, c);
        state_ = State::Data;
        break;
      case State::SubOption:
        commands_.push_back("SB " + std::to_string(c));
        state_ = State::Sub;
        break;
      case State::Sub:
        if (c == 255) state_ = State::SubIac;
        break;
      case State::SubIac:
        state_ = c == kSe ? State::Data : State::Sub;
        break;
    }
  }

  enum class State { Data, Iac, Option, SubOption, Sub, SubIac };
  int fd_ = -1;
  bool connected_ = true;
  bool answers_ = true;
  State state_ = State::Data;
  unsigned char verb_ = 0;
  std::string shown_;
  std::string transcript_;
  std::vector<std::string> commands_;
  VtermScreen screen_{25, 80, true};
};

}  // namespace ziq::test
