// A caller for tests without a terminal: keys queued by the test, bytes sent
// to the caller collected. The console mirrors nothing, so what arrives here
// is what the door sent to the caller only (ServiceOutput).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "terminal/connection.h"
#include "terminal/terminal.h"

namespace ziq::test {

class FakeCaller : public Connection {
 public:
  void Write(std::string_view bytes) override { sent.append(bytes); }
  size_t ReadAvailable(uint8_t* buffer, size_t size) override {
    size_t n = std::min(size, keys.size());
    std::memcpy(buffer, keys.data(), n);
    keys.erase(0, n);
    return n;
  }
  bool WaitInput(int, const int*, size_t, bool* extraReady) override {
    if (extraReady != nullptr) *extraReady = false;
    return !keys.empty() || !connected;
  }
  bool Connected() override { return connected; }

  std::string keys;  // waiting to be read
  std::string sent;
  bool connected = true;
};

// A Terminal over a FakeCaller: the console keeps its model but mirrors
// nothing; ServiceOutput reaches the fake.
struct FakeTerminal {
  FakeCaller caller;
  Terminal term;
  FakeTerminal() {
    term.connection = &caller;
    term.clock = &SystemClock();
    term.servicePresent = true;
    term.sliceMillis = 1;
    term.console.Attach(nullptr, Charset::Cp437);
  }
};

}  // namespace ziq::test
