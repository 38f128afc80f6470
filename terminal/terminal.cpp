#include "terminal/terminal.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <limits>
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
// Output is sent whenever the door goes to the caller's input for more keys.
// The echo of keys that came in one read therefore goes out in one write once
// they are all taken, or once this much has piled up, so that a caller who
// pastes without end still gets output (and still holds the door up when it
// reads none).
constexpr size_t kEchoBatchBytes = 4096;
// A wait for a key has nothing to do between keys: it blocks for this many
// slices (about a second) at a time, ended early by the key itself, a hang-up
// or a wake.
constexpr int kKeyWaitSlices = 18;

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

// Blocks for at most the given number of slices: on the caller's input while
// the caller is there, on the wake descriptors always. A lost caller's
// descriptor may stay readable for ever, so it is left out and the time is
// slept. Ends early at a key, a hang-up, a wake or a signal, and answers how
// many slices passed, at least one (a wait that cannot block counts as one).
int WaitSlices(Terminal& t, int slices) {
  const int64_t start = NowMillis();
  const int64_t full = static_cast<int64_t>(std::max(slices, 1)) * t.sliceMillis;
  int64_t timeout = full;
  const int pending = t.keys.PendingTimeout(start);
  if (pending >= 0) timeout = std::min<int64_t>(timeout, pending);
  const size_t wakeCount = t.wakeFds.size();
  std::unique_ptr<bool[]> ready(new bool[wakeCount + 1]());
  const int millis = static_cast<int>(std::min<int64_t>(timeout, std::numeric_limits<int>::max()));
  if (CallerThere(t)) {
    if (t.connection->WaitInput(millis, t.wakeFds.data(), wakeCount, ready.get())) DrainInput(t);
    t.keys.Tick(NowMillis());
  } else {
    WaitDescriptors(millis, t.wakeFds.data(), wakeCount, ready.get());
  }
  for (size_t i = 0; i < wakeCount; ++i) {
    if (ready[i] && (!t.wakeCheck || t.wakeCheck(t.wakeFds[i]))) t.woke = true;
  }
  if (t.sliceMillis <= 0) return 1;
  const int64_t passed = (NowMillis() - start + t.sliceMillis - 1) / t.sliceMillis;
  return static_cast<int>(std::clamp<int64_t>(passed, 1, std::max(slices, 1)));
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
  if (!t.keys.HasKey()) {
    t.console.Flush();
    DrainInput(t);
  } else if (t.console.Unsent() >= kEchoBatchBytes) {
    t.console.Flush();
  }
  return t.keys.HasKey();
}

uint8_t ReadKey(Terminal& t) {
  while (!KeyPressed(t)) {
    if (!CallerThere(t)) return kEnterWhenGone;
    IdleSlices(t, kKeyWaitSlices);
  }
  return t.keys.PopKey();
}

uint8_t WaitKey(Terminal& t) {
  while (!KeyPressed(t)) {
    if (!CallerThere(t)) return kEnterWhenGone;
    IdleSlices(t, kKeyWaitSlices);
  }
  return ReadKey(t);
}

void IdleSlice(Terminal& t) { IdleSlices(t, 1); }

int IdleSlices(Terminal& t, int slices) {
  t.console.Flush();
  ReleaseSlice(t);
  return WaitSlices(t, slices);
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
