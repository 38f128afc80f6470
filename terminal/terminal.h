// The terminal state of one program run: the console (screen model mirrored to
// the caller), the caller's connection, the key queue, the clock and the
// idle/delay settings. One Terminal is built at start and passed to everything
// that shows text or waits for keys; tests build one over fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/clock.h"
#include "terminal/connection.h"
#include "terminal/console.h"
#include "terminal/keys.h"

namespace ziq {

enum class Multitasker : uint8_t {
  None = 0,
  DoubleDos = 1,
  DesqView = 2,
  WindowsStandard = 3,
  WindowsEnhanced = 4,
  Os2 = 5,
};

// The time-slice services of the DOS multitaskers. Linux has none: the real
// implementation detects nothing and releases a slice by blocking in poll()
// on the connection (and the wake descriptors). Tests pass a fake to check the
// detection order and the release fallback.
class MultitaskerApi {
 public:
  virtual ~MultitaskerApi() = default;
  virtual bool DesqViewPresent() = 0;
  virtual bool WindowsEnhancedPresent() = 0;
  virtual bool Os2Present() = 0;
  virtual bool WindowsStandardPresent() = 0;
  virtual bool DoubleDosPresent() = 0;
  virtual void DesqViewRelease() = 0;
  virtual void DoubleDosRelease() = 0;
  // The multiplex release call; false when it reports "not supported".
  virtual bool MultiplexRelease() = 0;
  virtual void DosIdle() = 0;
};

struct Terminal {
  Console console;
  Connection* connection = nullptr;  // the caller; not owned
  Clock* clock = nullptr;            // not owned
  MultitaskerApi* multitaskerApi = nullptr;  // not owned
  KeyDecoder keys;

  bool servicePresent = false;  // a caller connection is attached
  uint32_t serviceVersion = 0;
  Multitasker multitasker = Multitasker::None;
  bool vmReleaseWorks = true;
  uint8_t delayMethod = 1;
  int sliceMillis = 55;  // longest block of one IdleSlice (one PC clock tick)

  // Extra descriptors that end an idle wait early (the door's spool wake).
  // An idle wait sets woke when one of them held a wake; the owner clears it.
  std::vector<int> wakeFds;
  // Drains a wake descriptor that became readable and answers whether it held
  // a wake. Without a check every readable wake descriptor counts as one.
  std::function<bool(int fd)> wakeCheck;
  bool woke = false;
};

// Mirrors the console to the terminal's connection and reads the caller's keys
// in the same character set.
void AttachCaller(Terminal& t, Charset charset);

// The console driver, idle and delay entry points.
void DetectMultitasker(Terminal& t);
void StartConsoleDriver(Terminal& t);  // ServicePresent, ServiceVersion, ServiceOutput
bool CallerConnected(Terminal& t);
void ServiceOutput(Terminal& t, std::string_view bytes);  // caller only, model untouched
bool KeyPressed(Terminal& t);
// Both wait if needed; two-byte keys come as 0, scan. Once the caller is gone
// and no key is left they return Enter (13) at once instead of waiting.
uint8_t ReadKey(Terminal& t);
uint8_t WaitKey(Terminal& t);  // IdleSlice until a key is waiting, then ReadKey
void IdleSlice(Terminal& t);
// The same as that many IdleSlice calls in a row that stop at the first key,
// hang-up or wake, in one wait: returns how many slices passed (1 to slices).
int IdleSlices(Terminal& t, int slices);
void DelayTicks(Terminal& t, int16_t n);
// How long DelayTicks(n) lasts in real time under the current delay method:
// 0 for methods whose delays are zero length.
int DelayMillis(const Terminal& t, int16_t n);

}  // namespace ziq
