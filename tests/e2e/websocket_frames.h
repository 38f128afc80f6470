// What a WebSocket client sends and what it looks for in the host's answer,
// as bytes, for the raw clients of the web side's tests.
#pragma once

#include <cstddef>
#include <string>

namespace ziq::test {

inline constexpr int kText = 1, kBinary = 2, kContinuation = 0;

// The page's upgrade request to /ws for that Host and Origin, with any
// further header lines.
inline std::string UpgradeRequest(const std::string& host, const std::string& origin,
                                  const std::string& extra = "") {
  return "GET /ws HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: ziqtalk\r\n"
         "Origin: " + origin + "\r\n" + extra + "\r\n";
}

// A client's frame: masked, as a browser sends it.
inline std::string Frame(int opcode, const std::string& payload, bool final = true) {
  std::string f;
  f.push_back(static_cast<char>((final ? 0x80 : 0) | opcode));
  size_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(mask, 4);
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

// A frame as no browser sends it: without a mask.
inline std::string UnmaskedFrame(int opcode, const std::string& payload) {
  std::string f;
  f.push_back(static_cast<char>(0x80 | opcode));
  f.push_back(static_cast<char>(payload.size()));  // under 126
  return f + payload;
}

// Whether the host's frames include a close frame with that status code.
inline bool ClosedWith(const std::string& received, int code) {
  const std::string status{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  for (size_t at = received.find('\x88'); at != std::string::npos;
       at = received.find('\x88', at + 1)) {
    if (at + 4 <= received.size() && received.compare(at + 2, 2, status) == 0) return true;
  }
  return false;
}

}  // namespace ziq::test
