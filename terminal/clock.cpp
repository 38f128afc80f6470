/*
 * Implements Clock on the Linux clocks. Each call takes a fresh reading and keeps no state, and
 * TicksOf turns nanoseconds into ticks for both tick counts.
 */
#include "terminal/clock.h"

#include <time.h>

namespace ziq {
namespace {

// The PC clock ticks 1193180 / 65536 times a second.
constexpr int64_t kTickNumerator = 1193180;
constexpr int64_t kTickDenominator = 65536;

struct LocalNow {
  struct tm fields {};
  long nanoseconds = 0;
};

LocalNow ReadLocalNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  LocalNow now;
  localtime_r(&ts.tv_sec, &now.fields);
  now.nanoseconds = ts.tv_nsec;
  return now;
}

// Each part is rounded down: 1.5 s gives 18 + 9 = 27 ticks. In one piece, the product would
// overflow after little more than two hours.
int64_t TicksOf(int64_t nanoseconds) {
  // Split to stay within 64 bits for any uptime.
  int64_t seconds = nanoseconds / 1000000000;
  int64_t rest = nanoseconds % 1000000000;
  return seconds * kTickNumerator / kTickDenominator +
         rest * kTickNumerator / kTickDenominator / 1000000000;
}

class LinuxClock : public Clock {
 public:
  uint16_t TicksSinceMidnight() override {
    LocalNow now = ReadLocalNow();
    int64_t seconds = now.fields.tm_hour * 3600 + now.fields.tm_min * 60 + now.fields.tm_sec;
    // The low 16 bits wrap about once an hour: 01:00:00 is tick 65543 and gives 7. The count also
    // restarts at local midnight.
    return static_cast<uint16_t>(TicksOf(seconds * 1000000000 + now.nanoseconds) & 0xFFFF);
  }
  uint8_t Hundredths() override { return static_cast<uint8_t>(ReadLocalNow().nanoseconds / 10000000); }
  uint32_t MonotonicTicks() override {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Wraps after roughly seven years of uptime.
    return static_cast<uint32_t>(TicksOf(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
  }
  HourMinute TimeOfDay() override {
    LocalNow now = ReadLocalNow();
    return HourMinute{static_cast<uint8_t>(now.fields.tm_hour), static_cast<uint8_t>(now.fields.tm_min)};
  }
};

}  // namespace

Clock& SystemClock() {
  static LinuxClock clock;
  return clock;
}

}  // namespace ziq
