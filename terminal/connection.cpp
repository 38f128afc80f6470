#include "terminal/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "terminal/program_exit.h"

namespace ziq {
namespace {

// Shared with the signal handler, hence plain process-wide values.
volatile sig_atomic_t gSignalled = 0;
volatile sig_atomic_t gRawActive = 0;
// Set at start and by SIGWINCH: the window size must be read again.
volatile sig_atomic_t gResized = 1;
struct termios gSavedMode;

void RestoreSavedMode() {
  if (gRawActive != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedMode);
    gRawActive = 0;
  }
}

// Hang-up and termination signals end the caller's session: the terminal is
// given back at once and the program leaves the regular way when it next
// asks whether the caller is still there.
void OnEndSignal(int) {
  RestoreSavedMode();
  gSignalled = 1;
}

void OnResize(int) { gResized = 1; }

void InstallSignalHandlers() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction end {};
  end.sa_handler = OnEndSignal;
  sigemptyset(&end.sa_mask);
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &end, nullptr);
  // Reads and writes go on; a wait for input (poll) ends, and the console
  // follows the new size before it waits again.
  struct sigaction resize {};
  resize.sa_handler = OnResize;
  resize.sa_flags = SA_RESTART;
  sigemptyset(&resize.sa_mask);
  sigaction(SIGWINCH, &resize, nullptr);
}

ScreenSize WindowSize() {
  struct winsize size {};
  for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      return ScreenSize{size.ws_col, size.ws_row};
    }
  }
  return {};
}

void EnterRawMode() {
  struct termios raw = gSavedMode;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) gRawActive = 1;
}

}  // namespace

void RestoreTerminalMode() { RestoreSavedMode(); }

void WaitDescriptors(int timeoutMillis, const int* fds, size_t count, bool* ready) {
  std::vector<struct pollfd> polled;
  for (size_t i = 0; i < count; ++i) {
    polled.push_back({fds[i], POLLIN, 0});
    ready[i] = false;
  }
  if (poll(polled.data(), polled.size(), timeoutMillis) <= 0) return;
  for (size_t i = 0; i < count; ++i) ready[i] = (polled[i].revents & POLLIN) != 0;
}

StdioConnection::StdioConnection() {
  InstallSignalHandlers();
  if (fcntl(STDIN_FILENO, F_GETFD) < 0 || fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    lost_ = true;
    return;
  }
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &gSavedMode) == 0) {
    EnterRawMode();
    SetTerminalRestore(RestoreTerminalMode);
  }
}

StdioConnection::~StdioConnection() { RestoreTerminalMode(); }

void StdioConnection::SuspendRawMode() { RestoreTerminalMode(); }

void StdioConnection::ResumeRawMode() {
  if (gSignalled == 0 && isatty(STDIN_FILENO)) EnterRawMode();
}

void StdioConnection::Write(std::string_view bytes) {
  while (!lost_ && !bytes.empty()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking socket that is full: wait for room, give up when the
      // caller takes nothing for a long while.
      struct pollfd p {STDOUT_FILENO, POLLOUT, 0};
      int ready;
      while ((ready = poll(&p, 1, 30000)) < 0 && errno == EINTR) {
      }
      if (ready > 0 && (p.revents & POLLOUT) != 0) continue;
    }
    lost_ = true;
  }
}

size_t StdioConnection::ReadAvailable(uint8_t* buffer, size_t size) {
  if (lost_) return 0;
  if (seenEmpty_) {
    seenEmpty_ = false;
    return 0;
  }
  struct pollfd p {STDIN_FILENO, POLLIN, 0};
  int ready = poll(&p, 1, 0);
  if (ready <= 0) return 0;
  if ((p.revents & POLLNVAL) != 0) {
    lost_ = true;
    return 0;
  }
  ssize_t n = read(STDIN_FILENO, buffer, size);
  if (n > 0) return static_cast<size_t>(n);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  lost_ = true;  // end of file, EIO of a closed pty, or another read error
  return 0;
}

bool StdioConnection::WaitInput(int timeoutMillis, const int* extraFds, size_t extraCount,
                                bool* extraReady) {
  if (lost_) {
    WaitDescriptors(timeoutMillis, extraFds, extraCount, extraReady);
    return false;
  }
  std::vector<struct pollfd> fds;
  fds.push_back({STDIN_FILENO, POLLIN, 0});
  for (size_t i = 0; i < extraCount; ++i) {
    fds.push_back({extraFds[i], POLLIN, 0});
    extraReady[i] = false;
  }
  const int ready = poll(fds.data(), fds.size(), timeoutMillis);
  seenEmpty_ = ready >= 0 && fds[0].revents == 0;
  if (ready <= 0) return false;
  for (size_t i = 0; i < extraCount; ++i) extraReady[i] = (fds[i + 1].revents & POLLIN) != 0;
  return fds[0].revents != 0;
}

bool StdioConnection::Connected() { return !lost_ && gSignalled == 0; }

ScreenSize StdioConnection::CallerScreen() {
  if (gResized != 0) {
    gResized = 0;
    screen_ = WindowSize();
  }
  return screen_;
}

}  // namespace ziq
