// The caller's connection as a real process sees it: a child on a
// pseudo-terminal (or with a pipe as stdin) runs the terminal layer while the
// test plays the caller.
#include "terminal/connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "terminal/program_exit.h"
#include "terminal/terminal.h"

namespace ziq {
namespace {

constexpr int kTimeoutMillis = 10000;

// Reads from fd until the text arrived or the timeout passed.
std::string ReadUntil(int fd, const std::string& text) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMillis);
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    struct pollfd p {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

int WaitExit(pid_t pid) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMillis);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// A child process on a new pty; report is a pipe the child writes its
// findings to.
struct PtyChild {
  pid_t pid = -1;
  int master = -1;
  int report[2] = {-1, -1};

  explicit PtyChild(const std::function<void(int)>& body) {
    EXPECT_EQ(pipe(report), 0);
    struct winsize size {25, 80, 0, 0};
    pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      close(report[0]);
      body(report[1]);
      _exit(99);
    }
    close(report[1]);
  }
  ~PtyChild() {
    if (master >= 0) close(master);
    close(report[0]);
  }
  bool MasterCanonical() {
    struct termios mode {};
    tcgetattr(master, &mode);
    return (mode.c_lflag & ICANON) != 0;
  }
};

void Say(int fd, const std::string& text) { ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

// Echoes every key as its number until the caller is lost, then says so.
void EchoKeys(int report) {
  StdioConnection connection;
  Terminal t;
  t.connection = &connection;
  t.sliceMillis = 20;
  StartConsoleDriver(t);
  Say(report, "ready\n");
  while (CallerConnected(t)) {
    if (KeyPressed(t)) {
      Say(report, "key " + std::to_string(ReadKey(t)) + "\n");
    } else {
      IdleSlice(t);
    }
  }
  Say(report, "lost\n");
  EndProgram(0);
}

TEST(StdioConnection, RawModeOnAPtyAndRestoredAtTheEnd) {
  PtyChild child(EchoKeys);
  ASSERT_NE(ReadUntil(child.report[0], "ready\n").find("ready"), std::string::npos);
  EXPECT_FALSE(child.MasterCanonical());
  ASSERT_EQ(write(child.master, "x\x1b[A", 4), 4);  // no line end: only raw mode delivers it
  std::string got = ReadUntil(child.report[0], "key 72\n");
  EXPECT_NE(got.find("key 120\nkey 0\nkey 72\n"), std::string::npos) << got;
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  EXPECT_NE(ReadUntil(child.report[0], "lost\n").find("lost"), std::string::npos);
  EXPECT_EQ(WaitExit(child.pid), 0);  // left the regular way
  EXPECT_TRUE(child.MasterCanonical());
}

TEST(StdioConnection, HangUpMakesTheCallerLost) {
  for (int sig : {0, SIGHUP}) {
    SCOPED_TRACE(sig);
    PtyChild child(EchoKeys);
    ASSERT_NE(ReadUntil(child.report[0], "ready\n").find("ready"), std::string::npos);
    if (sig == 0) {
      close(child.master);  // the caller's side goes away
      child.master = -1;
    } else {
      kill(child.pid, sig);
    }
    EXPECT_NE(ReadUntil(child.report[0], "lost\n").find("lost"), std::string::npos);
    EXPECT_EQ(WaitExit(child.pid), 0);
  }
}

// A child whose stdin is a pipe from the test (or closed).
pid_t PipeChild(int* input, int report[2], bool closeStdin, void (*body)(int)) {
  int in[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(report), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    close(in[0]);
    close(in[1]);
    close(report[0]);
    if (closeStdin) close(STDIN_FILENO);
    body(report[1]);
    _exit(99);
  }
  close(in[0]);
  close(report[1]);
  *input = in[1];
  return pid;
}

TEST(StdioConnection, StdinThatIsNoTerminalIsAByteStream) {
  int input = -1;
  int report[2];
  pid_t pid = PipeChild(&input, report, false, EchoKeys);
  ASSERT_EQ(write(input, "ab\r\n", 4), 4);
  close(input);  // end of file: the caller is gone
  std::string got = ReadUntil(report[0], "lost\n");
  EXPECT_NE(got.find("key 97\nkey 98\nkey 13\nlost\n"), std::string::npos) << got;
  EXPECT_EQ(WaitExit(pid), 0);
  close(report[0]);
}

TEST(StdioConnection, ClosedStdinIsLostAtOnce) {
  int input = -1;
  int report[2];
  pid_t pid = PipeChild(&input, report, true, EchoKeys);
  EXPECT_EQ(ReadUntil(report[0], "lost\n"), "ready\nlost\n");
  EXPECT_EQ(WaitExit(pid), 0);
  close(input);
  close(report[0]);
}

TEST(StdioConnection, WriteToAClosedSocketMarksTheCallerLost) {
  int input = -1;
  int report[2];
  pid_t pid = PipeChild(&input, report, false, [](int out) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    dup2(sv[0], STDOUT_FILENO);
    close(sv[1]);
    StdioConnection connection;
    connection.Write("nobody reads this");  // EPIPE, and SIGPIPE is ignored
    Say(out, connection.Connected() ? "connected\n" : "lost\n");
    _exit(0);
  });
  EXPECT_EQ(ReadUntil(report[0], "\n"), "lost\n");
  EXPECT_EQ(WaitExit(pid), 0);
  close(input);
  close(report[0]);
}

// Reports the window size at start and after each change of it.
void ReportSizes(int report) {
  StdioConnection connection;
  ScreenSize last = connection.CallerScreen();
  Say(report, "size " + std::to_string(last.columns) + "x" + std::to_string(last.rows) + "\n");
  while (connection.Connected()) {
    bool none = false;
    connection.WaitInput(100, nullptr, 0, &none);
    ScreenSize now = connection.CallerScreen();
    if (now == last) continue;
    last = now;
    Say(report, "size " + std::to_string(now.columns) + "x" + std::to_string(now.rows) + "\n");
  }
  EndProgram(0);
}

TEST(StdioConnection, TheWindowSizeAndItsChanges) {
  PtyChild child(ReportSizes);
  EXPECT_NE(ReadUntil(child.report[0], "\n").find("size 80x25"), std::string::npos);
  struct winsize size {40, 100, 0, 0};
  ASSERT_EQ(ioctl(child.master, TIOCSWINSZ, &size), 0);  // the child gets SIGWINCH
  EXPECT_NE(ReadUntil(child.report[0], "\n").find("size 100x40"), std::string::npos);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid), 0);
}

TEST(StdioConnection, ASocketHasNoKnownSize) {
  int input = -1;
  int report[2];
  pid_t pid = PipeChild(&input, report, false, [](int out) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    dup2(sv[0], STDOUT_FILENO);
    StdioConnection connection;
    ScreenSize size = connection.CallerScreen();
    Say(out, size == ScreenSize{} ? "unknown\n" : "known\n");
    _exit(0);
  });
  EXPECT_EQ(ReadUntil(report[0], "\n"), "unknown\n");
  EXPECT_EQ(WaitExit(pid), 0);
  close(input);
  close(report[0]);
}

// A window resized while the door waits for a slow caller to take its output
// interrupts that wait; the caller is not lost by it.
TEST(StdioConnection, AResizeWhileWaitingToWriteLosesNothing) {
  constexpr size_t kBytes = 4 << 20;
  int sv[2];
  int report[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(pipe(report), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[0], STDOUT_FILENO);
    dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    close(sv[0]);
    close(sv[1]);
    close(report[0]);
    fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    StdioConnection connection;
    Say(report[1], "ready\n");
    connection.Write(std::string(kBytes, 'x'));
    Say(report[1], connection.Connected() ? "connected\n" : "lost\n");
    _exit(0);
  }
  close(sv[0]);
  close(report[1]);
  ASSERT_EQ(ReadUntil(report[0], "\n"), "ready\n");
  for (int i = 0; i < 20; ++i) {
    kill(pid, SIGWINCH);
    usleep(10000);
  }
  size_t got = 0;
  char buffer[65536];
  for (;;) {
    struct pollfd p {sv[1], POLLIN, 0};
    if (poll(&p, 1, kTimeoutMillis) <= 0) break;
    ssize_t n = read(sv[1], buffer, sizeof buffer);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got == kBytes) break;
  }
  EXPECT_EQ(got, kBytes);
  EXPECT_EQ(ReadUntil(report[0], "\n"), "connected\n");
  EXPECT_EQ(WaitExit(pid), 0);
  close(sv[1]);
  close(report[0]);
}

}  // namespace
}  // namespace ziq
