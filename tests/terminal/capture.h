// A caller for terminal tests: keys queued by the test, everything sent kept.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "terminal/connection.h"
#include "terminal/terminal.h"

namespace ziq::test {

class CaptureConnection : public Connection {
 public:
  void Write(std::string_view bytes) override { sent.append(bytes); }
  size_t ReadAvailable(uint8_t* buffer, size_t size) override {
    size_t n = std::min(size, keys.size());
    std::memcpy(buffer, keys.data(), n);
    keys.erase(0, n);
    return n;
  }
  bool WaitInput(int, const int*, size_t count, bool* extraReady) override {
    ++waits;
    for (size_t i = 0; i < count; ++i) extraReady[i] = false;
    return !keys.empty();
  }
  bool Connected() override { return connected; }

  std::string keys;
  std::string sent;
  bool connected = true;
  int waits = 0;
};

// A terminal whose console mirrors to a CaptureConnection.
struct CaptureTerminal {
  CaptureConnection caller;
  Terminal term;
  explicit CaptureTerminal(Charset charset = Charset::Utf8) {
    term.connection = &caller;
    term.sliceMillis = 1;
    StartConsoleDriver(term);
    term.console.Attach(&caller, charset);
  }
  // The caller's output so far, leaving nothing buffered.
  std::string Sent() {
    term.console.Flush();
    return caller.sent;
  }
};

}  // namespace ziq::test
