// The caller's connection: the door's standard input and output. On a tty it
// is put into raw mode and restored on every way out of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ziq {

// The caller's screen in character cells; 0 where it cannot be known (a
// socket or a pipe, a terminal that reports no size).
struct ScreenSize {
  int columns = 0;
  int rows = 0;
  bool operator==(const ScreenSize&) const = default;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Sends bytes to the caller unchanged; a failed write marks the caller lost.
  virtual void Write(std::string_view bytes) = 0;
  // Reads what is available without blocking; 0 when nothing is waiting.
  virtual size_t ReadAvailable(uint8_t* buffer, size_t size) = 0;
  // Blocks until input is readable, one of the extra descriptors is readable,
  // or the timeout (milliseconds) passes. Returns true when input or hang-up
  // is pending on the connection itself.
  virtual bool WaitInput(int timeoutMillis, const int* extraFds, size_t extraCount,
                         bool* extraReady) = 0;
  virtual bool Connected() = 0;
  // Asked before output is sent, so it must be cheap.
  virtual ScreenSize CallerScreen() { return {}; }
};

// stdin/stdout of the process. Raw mode on a tty, restored by RestoreTerminalMode
// (registered as an exit handler and called on fatal signals).
class StdioConnection : public Connection {
 public:
  StdioConnection();
  ~StdioConnection() override;
  void Write(std::string_view bytes) override;
  size_t ReadAvailable(uint8_t* buffer, size_t size) override;
  bool WaitInput(int timeoutMillis, const int* extraFds, size_t extraCount,
                 bool* extraReady) override;
  bool Connected() override;
  // The terminal's window size, read again after each change of it.
  ScreenSize CallerScreen() override;
  // Hands the terminal back in the mode it had at start (for a child program)
  // and takes it into raw mode again afterwards.
  void SuspendRawMode();
  void ResumeRawMode();

 private:
  bool lost_ = false;
  // The wait that ended last found no input waiting: the next look for
  // input needs no call of its own.
  bool seenEmpty_ = false;
  ScreenSize screen_;
};

void RestoreTerminalMode();

// Blocks until one of the descriptors is readable or the timeout passes (with
// none, simply sleeps); ready[i] tells which.
void WaitDescriptors(int timeoutMillis, const int* fds, size_t count, bool* ready);

}  // namespace ziq
