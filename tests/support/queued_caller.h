// A caller for unit tests without a terminal: keys queued by the test, every
// byte sent to the caller kept, and the clock a test sets. ConnectCaller makes
// a Terminal over them as a door has it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/clock.h"
#include "terminal/connection.h"
#include "terminal/terminal.h"

namespace ziq::test {

class QueuedCaller : public Connection {
 public:
  void Write(std::string_view bytes) override {
    sent.append(bytes);
    writes.emplace_back(bytes);
  }
  size_t ReadAvailable(uint8_t* buffer, size_t size) override {
    if (quietReads > 0) {
      --quietReads;
      return 0;
    }
    size_t n = std::min(size, keys.size());
    std::memcpy(buffer, keys.data(), n);
    keys.erase(0, n);
    return n;
  }
  bool WaitInput(int timeoutMillis, const int*, size_t extraCount, bool* extraReady) override {
    ++waits;
    waitTimeouts.push_back(timeoutMillis);
    std::fill(extraReady, extraReady + extraCount, false);
    return (quietReads == 0 && !keys.empty()) || !connected;
  }
  bool Connected() override { return connected; }
  ScreenSize CallerScreen() override { return screen; }

  std::string keys;  // waiting to be read
  ScreenSize screen;  // the window size the caller reports (none by default)
  std::string sent;
  std::vector<std::string> writes;  // each Write on its own
  bool connected = true;
  int quietReads = 0;  // reads that find nothing although keys are queued
  int waits = 0;
  std::vector<int> waitTimeouts;
};

class SetClock : public Clock {
 public:
  uint16_t TicksSinceMidnight() override { return ticks++; }
  uint8_t Hundredths() override { return static_cast<uint8_t>(ticks++ % 100); }
  uint32_t MonotonicTicks() override { return ticks++; }
  HourMinute TimeOfDay() override { return now; }

  HourMinute now{12, 0};
  uint16_t ticks = 0;
};

// The terminal of a door under test: input from caller, the console driver
// present, idle slices of 1 ms and a CP437 console that mirrors to mirror
// (nullptr: to nobody, so that the caller gets the door's own output only).
inline void ConnectCaller(Terminal& t, Connection& caller, Clock& clock, Connection* mirror) {
  t.connection = &caller;
  t.clock = &clock;
  t.servicePresent = true;
  t.sliceMillis = 1;
  t.console.Attach(mirror, Charset::Cp437);
}

}  // namespace ziq::test
