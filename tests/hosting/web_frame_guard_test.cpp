// The guard's reading of a client's frames: headers of every length, split
// anywhere, and where it stops for a frame without a mask.
#include "hosting/web_frame_guard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ziq {
namespace {

// A text frame's header with the payload length in its 7-, 16- or 64-bit
// form, masked or not, and the payload (its bytes need not be masked here).
std::string Frame(size_t length, bool masked = true) {
  std::string f = "\x81";
  const char bit = masked ? '\x80' : '\0';
  if (length < 126) {
    f += static_cast<char>(bit | static_cast<char>(length));
  } else if (length < 65536) {
    f += static_cast<char>(bit | 126);
    f += static_cast<char>(length >> 8);
    f += static_cast<char>(length & 0xFF);
  } else {
    f += static_cast<char>(bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((length >> shift) & 0xFF);
  }
  if (masked) f += std::string(4, '\x5A');
  // Payload bytes that would read as an unmasked header if taken for one.
  return f + std::string(length, '\x01');
}

TEST(ClientFrames, PassesMaskedFramesAndStopsBeforeTheFirstUnmaskedOne) {
  struct Case {
    const char* what;
    std::string stream;
    size_t piece;     // the stream is given in pieces of this size
    size_t passed;    // bytes let through in all
    bool unmasked;
  };
  const std::string small = Frame(5), medium = Frame(300), large = Frame(70000);
  const std::string bad = Frame(5, false);
  const std::vector<Case> cases = {
      {"masked, whole", small + medium + large, 1 << 20, small.size() + medium.size() + large.size(), false},
      {"masked, byte by byte", small + medium + large, 1, small.size() + medium.size() + large.size(), false},
      {"unmasked first", bad + small, 1 << 20, 0, true},
      {"unmasked after every length", small + medium + large + bad + small, 1 << 20,
       small.size() + medium.size() + large.size(), true},
      // Its first byte went on with the piece before; nothing after it does.
      {"unmasked, split in its header", small + bad, small.size() + 1, small.size() + 1, true},
      {"unmasked 16-bit length", small + Frame(300, false), 7, small.size(), true},
      {"empty masked frame", Frame(0) + bad, 1 << 20, Frame(0).size(), true},
  };
  for (const Case& c : cases) {
    ClientFrames frames;
    size_t passed = 0;
    for (size_t at = 0; at < c.stream.size(); at += c.piece) {
      std::string piece = c.stream.substr(at, c.piece);
      passed += frames.Take(piece);
      if (frames.Unmasked()) break;
    }
    EXPECT_EQ(passed, c.passed) << c.what;
    EXPECT_EQ(frames.Unmasked(), c.unmasked) << c.what;
  }
}

}  // namespace
}  // namespace ziq
