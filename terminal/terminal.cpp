#include "terminal/terminal.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "terminal/multitasker_linux.h"

namespace ziq {
namespace {

// The answer of the console driver's identification: version 1.0.
constexpr uint32_t kServiceVersion = 0x00010000;
// What a key wait returns once the caller is gone and no key is left: Enter
// ends whatever prompt was waiting.
constexpr uint8_t kEnterWhenGone = 13;

int64_t NowMillis() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

MultitaskerApi& Api(Terminal& t) {
  return t.multitaskerApi != nullptr ? *t.multitaskerApi : LinuxMultitaskerApi();
}

Clock& ClockOf(Terminal& t) { return t.clock != nullptr ? *t.clock : SystemClock(); }

// The short synchronisation read at the start of a delay waits for the clock's
// next change without giving up a slice; it naps a millisecond between reads
// rather than spinning.
void NapBeforeReread() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void DrainInput(Terminal& t) {
  if (t.connection == nullptr) return;
  uint8_t buffer[512];
  for (;;) {
    size_t n = t.connection->ReadAvailable(buffer, sizeof buffer);
    if (n == 0) break;
    t.keys.Feed(std::string_view(reinterpret_cast<const char*>(buffer), n), NowMillis());
    if (n < sizeof buffer) break;
  }
  t.keys.Tick(NowMillis());
}

void ReleaseSlice(Terminal& t) {
  MultitaskerApi& api = Api(t);
  switch (t.multitasker) {
    case Multitasker::DesqView:
      api.DesqViewRelease();
      return;
    case Multitasker::DoubleDos:
      api.DoubleDosRelease();
      return;
    default:
      break;
  }
  if (t.vmReleaseWorks && api.MultiplexRelease()) return;
  t.vmReleaseWorks = false;
  api.DosIdle();
}

bool CallerThere(const Terminal& t) { return t.connection != nullptr && t.connection->Connected(); }

// A wake descriptor that keeps firing for others (every spool write in a
// shared folder) is left out of the wait for this long after such a wake, so
// that a burst of writes wakes the program a few times instead of once per
// write; the news piles up meanwhile and is read in one go.
constexpr int kForeignWakePauseMillis = 1;

// Blocks for at most one slice: on the caller's input while the caller is
// there, on the wake descriptors always. A lost caller's descriptor may stay
// readable for ever, so it is left out and the slice is slept. A wake that the
// check finds to be of no concern goes on waiting out the rest of the slice
// rather than ending it.
void WaitOneSlice(Terminal& t) {
  const int64_t start = NowMillis();
  int64_t deadline = start + t.sliceMillis;
  const int pending = t.keys.PendingTimeout(start);
  if (pending >= 0) deadline = std::min(deadline, start + pending);
  std::unique_ptr<bool[]> ready(new bool[t.wakeFds.size() + 1]());
  bool* readyFlags = ready.get();
  bool pauseWakes = false;
  for (;;) {
    int timeout = static_cast<int>(std::max<int64_t>(0, deadline - NowMillis()));
    size_t wakeCount = t.wakeFds.size();
    if (pauseWakes) {
      timeout = std::min(timeout, kForeignWakePauseMillis);
      wakeCount = 0;
    }
    std::fill(readyFlags, readyFlags + t.wakeFds.size(), false);
    bool input = false;
    if (CallerThere(t)) {
      input = t.connection->WaitInput(timeout, t.wakeFds.data(), wakeCount, readyFlags);
      DrainInput(t);
    } else {
      WaitDescriptors(timeout, t.wakeFds.data(), wakeCount, readyFlags);
    }
    bool foreignOnly = false;
    for (size_t i = 0; i < wakeCount; ++i) {
      if (!readyFlags[i]) continue;
      if (!t.wakeCheck || t.wakeCheck(t.wakeFds[i])) {
        t.woke = true;
      } else {
        foreignOnly = true;
      }
    }
    if (input || t.woke || NowMillis() >= deadline) return;
    if (!foreignOnly && !pauseWakes) return;
    pauseWakes = foreignOnly;
  }
}

}  // namespace

void AttachCaller(Terminal& t, Charset charset) {
  t.console.Attach(t.connection, charset);
  t.keys.SetCharset(charset);
}

void DetectMultitasker(Terminal& t) {
  t.vmReleaseWorks = true;
  t.delayMethod = 1;
  t.multitasker = Multitasker::None;
  MultitaskerApi& api = Api(t);
  if (api.DesqViewPresent()) {
    t.multitasker = Multitasker::DesqView;
  } else if (api.WindowsEnhancedPresent()) {
    t.multitasker = Multitasker::WindowsEnhanced;
  } else if (api.Os2Present()) {
    t.multitasker = Multitasker::Os2;
  } else if (api.WindowsStandardPresent()) {
    t.multitasker = Multitasker::WindowsStandard;
  } else if (api.DoubleDosPresent()) {
    t.multitasker = Multitasker::DoubleDos;
  }
}

void StartConsoleDriver(Terminal& t) {
  t.servicePresent = t.connection != nullptr;
  t.serviceVersion = t.servicePresent ? kServiceVersion : 0;
}

bool CallerConnected(Terminal& t) {
  if (!t.servicePresent || t.connection == nullptr) return true;
  return t.connection->Connected();
}

void ServiceOutput(Terminal& t, std::string_view bytes) {
  if (!t.servicePresent || t.connection == nullptr) return;
  if (!t.console.SendToCaller(bytes)) t.connection->Write(bytes);
}

bool KeyPressed(Terminal& t) {
  t.console.Flush();
  if (!t.keys.HasKey()) DrainInput(t);
  return t.keys.HasKey();
}

uint8_t ReadKey(Terminal& t) {
  while (!KeyPressed(t)) {
    if (!CallerThere(t)) return kEnterWhenGone;
    IdleSlice(t);
  }
  return t.keys.PopKey();
}

uint8_t WaitKey(Terminal& t) {
  while (!KeyPressed(t)) {
    if (!CallerThere(t)) return kEnterWhenGone;
    IdleSlice(t);
  }
  return ReadKey(t);
}

void IdleSlice(Terminal& t) {
  t.console.Flush();
  ReleaseSlice(t);
  WaitOneSlice(t);
}

int DelayMillis(const Terminal& t, int16_t n) {
  if (n <= 0) return 0;
  switch (t.delayMethod) {
    case 0:
    case 2:
      return static_cast<int>(n * 10000L / 182);
    case 1:
      return (n / 2 + 5 * n) * 10;
    default:
      return 0;
  }
}

void DelayTicks(Terminal& t, int16_t n) {
  Clock& clock = ClockOf(t);
  int32_t left = n;
  switch (t.delayMethod) {
    case 0: {
      uint16_t prev = clock.TicksSinceMidnight();
      uint16_t last = prev;
      while ((last = clock.TicksSinceMidnight()) == prev) NapBeforeReread();
      do {
        IdleSlice(t);
        uint16_t now = clock.TicksSinceMidnight();
        left -= static_cast<uint16_t>(now - last);
        last = now;
      } while (left > 0);
      return;
    }
    case 1: {
      int32_t units = n / 2 + 5 * n;
      uint8_t first = clock.Hundredths();
      uint8_t prev = first;
      while ((prev = clock.Hundredths()) == first) NapBeforeReread();
      do {
        IdleSlice(t);
        uint8_t cur = clock.Hundredths();
        units -= cur >= prev ? cur - prev : 100 - prev + cur;
        prev = cur;
      } while (units > 0);
      return;
    }
    case 2: {
      uint32_t first = clock.MonotonicTicks();
      uint32_t start = first;
      while ((start = clock.MonotonicTicks()) == first) NapBeforeReread();
      uint32_t elapsed = 0;
      do {
        IdleSlice(t);
        elapsed = clock.MonotonicTicks() - start;
      } while (static_cast<int64_t>(elapsed) < left);
      return;
    }
    default:
      return;
  }
}

}  // namespace ziq
