// A line from a web caller to a telnet caller through `ziqhost serve --web`:
// the time from the WebSocket frame that ends the line with Enter to the
// line's arrival on the telnet caller's connection, median and p99. The web
// caller speaks the page's protocol over a raw WebSocket on loopback.
// Prints one table row.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_sockets.h"
#include "tests/support/door_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using ziq::bench::ConnectLoopback;
using ziq::bench::ReadMore;
using ziq::bench::ReadUntil;
using ziq::bench::SendAll;
constexpr int kLines = 300;
constexpr int kWaitMillis = 10000;

// The payloads of the host's frames in raw, as far as they have arrived;
// raw keeps a frame that is not whole yet.
void Unframe(std::string& raw, std::string& text) {
  for (;;) {
    if (raw.size() < 2) return;
    size_t length = static_cast<unsigned char>(raw[1]) & 0x7F, at = 2;
    if (length == 126 || length == 127) {
      size_t bytes = length == 126 ? 2 : 8;
      if (raw.size() < 2 + bytes) return;
      length = 0;
      for (size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<unsigned char>(raw[2 + i]);
      at += bytes;
    }
    if (raw.size() < at + length) return;
    text.append(raw, at, length);
    raw.erase(0, at + length);
  }
}

// Reads the web caller's frames until their text holds text.
bool ReadFrames(int fd, std::string& raw, std::string& text, const std::string& wanted) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMillis);
  Unframe(raw, text);
  while (text.find(wanted) == std::string::npos) {
    if (!ReadMore(fd, deadline, raw)) return false;
    Unframe(raw, text);
  }
  return true;
}

std::string Frame(const std::string& payload) {
  std::string f = {static_cast<char>(0x81)};
  size_t n = payload.size();
  f.push_back(static_cast<char>(0x80 | n));  // the lines here are short
  const char mask[4] = {1, 2, 3, 4};
  f.append(mask, 4);
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

}  // namespace

int main() {
  ziq::test::TestBbs bbs({"--nodes", "2"});
  int log = -1;
  pid_t host = ziq::bench::StartServe(bbs.Dir(), {"--web", "0"}, log);
  std::string said;
  int telnetPort = 0, webPort = 0;
  if (ReadUntil(log, said, "web page on http://127.0.0.1:") && ReadUntil(log, said, "/\n")) {
    telnetPort = ziq::bench::PortAfter(said, "listening on 127.0.0.1:");
    webPort = ziq::bench::PortAfter(said, "web page on http://127.0.0.1:");
  }
  std::vector<double> millis;
  int web = ConnectLoopback(webPort), telnet = -1;
  std::string fromWeb, webFrames, fromTelnet;
  std::string origin = "127.0.0.1:" + std::to_string(webPort);
  SendAll(web, "GET /ws HTTP/1.1\r\nHost: " + origin +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Protocol: ziqtalk\r\nOrigin: http://" + origin + "\r\n\r\n");
  bool ready = ReadUntil(web, webFrames, "101 Switching Protocols") &&
               ReadUntil(web, webFrames, "\r\n\r\n");
  webFrames.erase(0, webFrames.find("\r\n\r\n") + 4);
  ready = ready && ReadFrames(web, webFrames, fromWeb, "Your name:");
  if (ready) {
    SendAll(web, Frame("kwebber\r"));
    ready = ReadFrames(web, webFrames, fromWeb, "MAIN channel");
  }
  if (ready) {
    telnet = ConnectLoopback(telnetPort);
    ready = ReadUntil(telnet, fromTelnet, "Your name:");
    SendAll(telnet, "teller\r\n");
    ready = ready && ReadUntil(telnet, fromTelnet, "MAIN channel") &&
            ReadFrames(web, webFrames, fromWeb, "just joined");
  }
  for (int i = 0; ready && i < kLines; ++i) {
    std::string line = "line " + std::to_string(1000 + i);
    SendAll(web, Frame("k" + line));
    ReadFrames(web, webFrames, fromWeb, line);  // echoed: the door has every key but Enter
    fromTelnet.clear();
    auto start = Clock::now();
    SendAll(web, Frame("k\r"));
    ready = ReadUntil(telnet, fromTelnet, line);
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ReadFrames(web, webFrames, fromWeb, "Sent");
    fromWeb.clear();
  }
  kill(host, SIGTERM);
  waitpid(host, nullptr, 0);
  if (web >= 0) close(web);
  if (telnet >= 0) close(telnet);
  if (!ready || millis.empty()) {
    std::printf("web_bench | web caller to telnet caller, one line | failed after %zu lines\n",
                millis.size());
    return 1;
  }
  std::sort(millis.begin(), millis.end());
  std::printf(
      "web_bench | line from a web caller (WebSocket) to a telnet caller, Enter to arrival | "
      "median %.2f ms, p99 %.2f ms (%zu lines)\n",
      millis[millis.size() / 2], millis[millis.size() * 99 / 100], millis.size());
  return 0;
}
