// The clocks that delays and the time-of-day read, behind an interface so that
// tests drive the delay arithmetic with a fake clock.
#pragma once

#include <cstdint>

namespace ziq {

struct HourMinute {
  uint8_t hour = 0;    // 0..23
  uint8_t minute = 0;  // 0..59
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Ticks of 1/18.2 s since midnight, low 16 bits (delay method 0).
  virtual uint16_t TicksSinceMidnight() = 0;
  // Hundredths of a second of the time of day, 0..99 (delay method 1).
  virtual uint8_t Hundredths() = 0;
  // A monotonic count of 18.2 Hz ticks (delay method 2).
  virtual uint32_t MonotonicTicks() = 0;
  virtual HourMinute TimeOfDay() = 0;
};

// Linux clocks: CLOCK_REALTIME in local time and CLOCK_MONOTONIC.
Clock& SystemClock();

}  // namespace ziq
