// The terminal boundary: what scrolling chat costs the mirror at several
// caller window sizes (time and bytes per line), and how fast typed bytes
// become keys from a CP437 and from a UTF-8 terminal. Prints table rows
// "name | what was measured | figure".
#include <chrono>
#include <cstdio>
#include <string>

#include "terminal/colour_output.h"
#include "terminal/keys.h"
#include "terminal/terminal.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A caller who takes everything and reports a fixed window size.
class CountingCaller : public ziq::Connection {
 public:
  explicit CountingCaller(ziq::ScreenSize size) : size_(size) {}
  void Write(std::string_view bytes) override { sent += bytes.size(); }
  size_t ReadAvailable(uint8_t*, size_t) override { return 0; }
  bool WaitInput(int, const int*, size_t, bool*) override { return false; }
  bool Connected() override { return true; }
  ziq::ScreenSize CallerScreen() override { return size_; }
  size_t sent = 0;

 private:
  ziq::ScreenSize size_;
};

double MicrosSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
}

void ScrollingLines(const char* label, ziq::ScreenSize size) {
  constexpr int kLines = 20000;
  CountingCaller caller(size);
  ziq::Terminal t;
  t.connection = &caller;
  ziq::AttachCaller(t, ziq::Charset::Utf8);
  const std::string line = "\\lcBOB\\gy:\\cy " + std::string(60, 'w') + " caf\x82 \xc4\\cr";
  const size_t before = caller.sent;
  const auto start = SteadyClock::now();
  for (int i = 0; i < kLines; ++i) {
    ziq::ShowText(t, line);
    if (i % 10 == 9) t.console.Flush();  // a wait for input now and then
  }
  t.console.Flush();
  const double micros = MicrosSince(start);
  std::printf("screen_bench | 70-character chat lines scrolled, %s window: time, bytes sent | %.2f us, %.0f bytes per line\n",
              label, micros / kLines, static_cast<double>(caller.sent - before) / kLines);
}

void TypedKeys(const char* label, ziq::Charset charset, const std::string& typing) {
  constexpr int kRounds = 200;
  ziq::KeyDecoder keys;
  keys.SetCharset(charset);
  size_t count = 0;
  const auto start = SteadyClock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (size_t at = 0; at < typing.size(); at += 64) {
      keys.Feed(std::string_view(typing).substr(at, 64), r);
      while (keys.HasKey()) {
        keys.PopKey();
        ++count;
      }
    }
  }
  const double seconds = MicrosSince(start) / 1e6;
  const double megabytes = static_cast<double>(typing.size()) * kRounds / 1e6;
  std::printf("screen_bench | typed bytes decoded to keys, %s | %.0f MB/s (%zu keys)\n", label,
              megabytes / seconds, count);
}

}  // namespace

int main() {
  ScrollingLines("size unknown", {});
  ScrollingLines("80x25", {80, 25});
  ScrollingLines("80x30", {80, 30});
  ScrollingLines("132x50", {132, 50});
  ScrollingLines("80x24", {80, 24});
  std::string ascii;
  std::string utf8;
  while (utf8.size() < 100000) {
    ascii += "hello there, how are you doing today? ";
    utf8 += "Gr\xc3\xbc\xc3\x9f" "e caf\xc3\xa9 \xe2\x94\x80 \xe2\x82\xac na\xc3\xafve ";
  }
  TypedKeys("CP437 terminal, ASCII", ziq::Charset::Cp437, ascii);
  TypedKeys("UTF-8 terminal, ASCII", ziq::Charset::Utf8, ascii);
  TypedKeys("UTF-8 terminal, accented text", ziq::Charset::Utf8, utf8);
}
