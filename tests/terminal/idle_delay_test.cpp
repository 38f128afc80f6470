#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/terminal/capture.h"

namespace ziq {
namespace {

// A clock that moves only when read: each read returns the next value of
// its script (the last value repeats), so the delay loops see exactly the
// readings a test lays out.
class ScriptClock : public Clock {
 public:
  std::vector<uint32_t> script;
  size_t reads = 0;
  uint32_t Next() {
    uint32_t v = script[std::min(reads, script.size() - 1)];
    ++reads;
    return v;
  }
  uint16_t TicksSinceMidnight() override { return static_cast<uint16_t>(Next()); }
  uint8_t Hundredths() override { return static_cast<uint8_t>(Next()); }
  uint32_t MonotonicTicks() override { return Next(); }
  HourMinute TimeOfDay() override { return {}; }
};

// Records the multitasker calls; answers as configured.
class FakeMultitasker : public MultitaskerApi {
 public:
  std::string present;  // letters of the multitaskers that answer: D W O S B
  bool multiplexWorks = true;
  std::string calls;
  bool DesqViewPresent() override { return Ask('D'); }
  bool WindowsEnhancedPresent() override { return Ask('W'); }
  bool Os2Present() override { return Ask('O'); }
  bool WindowsStandardPresent() override { return Ask('S'); }
  bool DoubleDosPresent() override { return Ask('B'); }
  void DesqViewRelease() override { calls += 'd'; }
  void DoubleDosRelease() override { calls += 'b'; }
  bool MultiplexRelease() override {
    calls += 'm';
    return multiplexWorks;
  }
  void DosIdle() override { calls += 'i'; }

 private:
  bool Ask(char c) {
    calls += c;
    return present.find(c) != std::string::npos;
  }
};

struct DelayFixture {
  test::CaptureTerminal t;
  ScriptClock clock;
  FakeMultitasker multitasker;
  DelayFixture(uint8_t method, std::vector<uint32_t> script) {
    t.term.clock = &clock;
    t.term.multitaskerApi = &multitasker;
    t.term.delayMethod = method;
    clock.script = std::move(script);
  }
  int Slices() const { return static_cast<int>(std::count(multitasker.calls.begin(), multitasker.calls.end(), 'm')); }
};

struct DelayCase {
  const char* name;
  uint8_t method;
  int16_t ticks;
  std::vector<uint32_t> script;  // first reading, the change it waits for, then one per slice
  int slices;
};

TEST(DelayTicks, CountsByItsMethod) {
  const DelayCase cases[] = {
      {"method 0 one tick a slice", 0, 3, {10, 11, 12, 13, 14, 15}, 3},
      {"method 0 low word wraps", 0, 3, {65534, 65535, 2, 99}, 1},
      {"method 0 zero still waits a change", 0, 0, {5, 5, 5, 6, 7}, 1},
      {"method 1 DelayTicks(9) is 49 hundredths", 1, 9, {0, 1, 25, 49, 50, 60}, 3},
      {"method 1 stops one short", 1, 9, {0, 1, 49, 60}, 2},
      {"method 1 95 to 3 is 8", 1, 1, {94, 95, 3}, 1},
      {"method 1 one tick is five hundredths", 1, 1, {0, 1, 5, 7}, 2},
      {"method 1 zero", 1, 0, {40, 41, 41}, 1},
      {"method 2 reaches start plus n", 2, 4, {100, 101, 102, 104, 105, 106}, 3},
      {"method 2 negative", 2, -3, {7, 8, 8}, 1},
      {"method 7 returns at once", 7, 100, {1}, 0},
  };
  for (const DelayCase& dc : cases) {
    SCOPED_TRACE(dc.name);
    DelayFixture f(dc.method, dc.script);
    DelayTicks(f.t.term, dc.ticks);
    EXPECT_EQ(f.Slices(), dc.slices);
  }
}

TEST(DelayTicks, MethodTwoSurvivesTheCounterWrapping) {
  DelayFixture f(2, {0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 2, 3});
  DelayTicks(f.t.term, 3);
  EXPECT_EQ(f.Slices(), 3);
}

// Each method over the Linux clocks ends, and waits no less than it should: 4
// ticks last at least 3 whole ticks of 1/18.2 s by an independent clock, so a
// clock read in a wrong unit ends it early. The delay runs in a child process
// so that one that never ends fails after a generous wait.
TEST(DelayTicks, SystemClockDelaysLastTheirTicks) {
  using std::chrono::steady_clock;
  constexpr auto kThreeTicks = std::chrono::milliseconds(3 * 10000 / 182);
  for (uint8_t method : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(int{method});
    const steady_clock::time_point start = steady_clock::now();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      test::CaptureTerminal t;
      t.term.delayMethod = method;
      DelayTicks(t.term, 4);
      _exit(0);
    }
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
           steady_clock::now() - start < std::chrono::seconds(20)) {
      usleep(5000);
    }
    const steady_clock::duration took = steady_clock::now() - start;
    if (done != child) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the delay did not end";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(took, kThreeTicks);
  }
}

TEST(DetectMultitasker, OrderAndFirstAnswerWins) {
  struct Case {
    std::string present;
    Multitasker found;
    std::string asked;
  };
  const Case cases[] = {
      {"", Multitasker::None, "DWOSB"},
      {"DWOSB", Multitasker::DesqView, "D"},
      {"WB", Multitasker::WindowsEnhanced, "DW"},
      {"OS", Multitasker::Os2, "DWO"},
      {"SB", Multitasker::WindowsStandard, "DWOS"},
      {"B", Multitasker::DoubleDos, "DWOSB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.present);
    test::CaptureTerminal t;
    FakeMultitasker api;
    api.present = c.present;
    t.term.multitaskerApi = &api;
    t.term.vmReleaseWorks = false;
    t.term.delayMethod = 0;
    DetectMultitasker(t.term);
    EXPECT_EQ(t.term.multitasker, c.found);
    EXPECT_EQ(api.calls, c.asked);
    EXPECT_TRUE(t.term.vmReleaseWorks);
    EXPECT_EQ(t.term.delayMethod, 1);
  }
}

TEST(IdleSlice, ReleaseCallsAndTheirFallback) {
  struct Case {
    Multitasker m;
    bool multiplexWorks;
    std::string calls;  // of three slices
  };
  const Case cases[] = {
      {Multitasker::DesqView, false, "ddd"},
      {Multitasker::DoubleDos, false, "bbb"},
      {Multitasker::None, true, "mmm"},
      {Multitasker::WindowsEnhanced, true, "mmm"},
      {Multitasker::None, false, "miii"},
      {Multitasker::Os2, false, "miii"},
  };
  for (const Case& c : cases) {
    test::CaptureTerminal t;
    FakeMultitasker api;
    api.multiplexWorks = c.multiplexWorks;
    t.term.multitaskerApi = &api;
    t.term.multitasker = c.m;
    for (int i = 0; i < 3; ++i) IdleSlice(t.term);
    EXPECT_EQ(api.calls, c.calls);
    EXPECT_EQ(t.term.vmReleaseWorks, c.multiplexWorks || c.m == Multitasker::DesqView ||
                                         c.m == Multitasker::DoubleDos);
  }
}

TEST(IdleSlice, FlushesAndDrainsTheCaller) {
  test::CaptureTerminal t;
  t.term.console.Write("prompt");
  t.caller.keys = "ab";
  IdleSlice(t.term);
  EXPECT_NE(t.caller.sent.find("prompt"), std::string::npos);
  EXPECT_TRUE(t.caller.keys.empty());  // read into the key queue
  EXPECT_TRUE(KeyPressed(t.term));
  EXPECT_EQ(ReadKey(t.term), 'a');
  EXPECT_EQ(WaitKey(t.term), 'b');
}

// A key wait blocks about a second at a time, not one slice, and the key
// still ends it.
TEST(IdleSlice, AKeyWaitBlocksManySlicesAtATime) {
  test::CaptureTerminal t;
  t.caller.keys = "k";
  t.caller.quietReads = 3;
  EXPECT_EQ(WaitKey(t.term), 'k');
  ASSERT_FALSE(t.caller.waitTimeouts.empty());
  for (int timeout : t.caller.waitTimeouts) EXPECT_EQ(timeout, 18 * t.term.sliceMillis);
}

TEST(IdleSlice, LostCallerIsNotWaitedOn) {
  test::CaptureTerminal t;
  t.caller.connected = false;
  for (int i = 0; i < 3; ++i) IdleSlice(t.term);
  EXPECT_EQ(t.caller.waits, 0);
  EXPECT_FALSE(CallerConnected(t.term));
  EXPECT_EQ(WaitKey(t.term), 13);  // a key wait ends with Enter
}

TEST(IdleSlice, WakeDescriptorSetsWoke) {
  test::CaptureTerminal t;
  t.caller.connected = false;  // the slice then polls the wake descriptors itself
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  t.term.wakeFds = {fds[0]};
  IdleSlice(t.term);
  EXPECT_FALSE(t.term.woke);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  IdleSlice(t.term);
  EXPECT_TRUE(t.term.woke);
  close(fds[0]);
  close(fds[1]);
}

TEST(ConsoleDriver, PresenceVersionAndCallerOutput) {
  test::CaptureTerminal t;
  EXPECT_TRUE(t.term.servicePresent);
  EXPECT_NE(t.term.serviceVersion, 0u);
  t.term.console.Write("seen");
  ServiceOutput(t.term, "!|caller only\r\n");
  EXPECT_EQ(t.term.console.WhereX(), 5);
  std::string sent = t.Sent();
  EXPECT_LT(sent.find("seen"), sent.find("!|caller only\r\n"));  // in order with the screen's output

  Terminal alone;
  StartConsoleDriver(alone);
  EXPECT_FALSE(alone.servicePresent);
  EXPECT_EQ(alone.serviceVersion, 0u);
  EXPECT_TRUE(CallerConnected(alone));
  ServiceOutput(alone, "dropped");
}

}  // namespace
}  // namespace ziq
