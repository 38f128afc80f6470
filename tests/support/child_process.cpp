#include "tests/support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

namespace ziq::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Whether the child has ended; its status is taken then. A pid that is no
// child of this process counts as ended, with status -1.
bool Ended(pid_t pid, int& status) {
  pid_t done;
  while ((done = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done < 0) status = -1;
  return done != 0;
}

int ExitCodeOf(int status) { return status == -1 ? -1 : ExitCode(status); }

// Waits for the child until the deadline; boundMillis names the bound in the
// failure.
int WaitUntil(pid_t pid, SteadyClock::time_point deadline, int boundMillis) {
  int status = 0;
  while (!Ended(pid, status)) {
    if (MillisLeft(deadline) == 0) {
      ADD_FAILURE() << "process " << pid << " still ran after " << boundMillis << " ms: killed";
      if (getpgid(pid) == pid) kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    usleep(5000);
  }
  return ExitCodeOf(status);
}

}  // namespace

int MillisLeft(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int ExitCode(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

int WaitChild(pid_t pid, int boundMillis) {
  return WaitUntil(pid, SteadyClock::now() + std::chrono::milliseconds(boundMillis), boundMillis);
}

int RunProgram(const std::vector<std::string>& argv, std::string* output, int boundMillis) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(boundMillis);
  int out[2];
  if (pipe(out) != 0) return -1;
  std::vector<std::string> copy = argv;
  std::vector<char*> cargv;
  for (std::string& a : copy) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    EndWithTestProgram(parent);
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  close(out[1]);
  std::string collected;
  // Until the pipe ends, the bound passes, or the program has ended and left
  // nothing more to read (a child of its own may hold the pipe).
  int status = 0;
  bool ended = false;
  while (MillisLeft(deadline) > 0) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, ended ? 0 : 20) > 0) {
      char buffer[4096];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        collected.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || errno != EINTR) break;
    } else if (ended) {
      break;
    }
    ended = ended || Ended(pid, status);
  }
  close(out[0]);
  if (output != nullptr) *output = collected;
  return ended ? ExitCodeOf(status) : WaitUntil(pid, deadline, boundMillis);
}

void EndWithTestProgram(pid_t parent, int sig) {
  prctl(PR_SET_PDEATHSIG, sig);
  if (getppid() != parent) raise(sig);  // it ended before the line above
}

pid_t StartKeptGroup(const std::function<void()>& start) {
  const pid_t parent = getpid();
  pid_t keeper = fork();
  if (keeper != 0) return keeper;
  // The keeper runs no other program: it must not hold the test's sockets
  // open, or a connection the test closes would stay open.
  close_range(STDERR_FILENO + 1, ~0U, 0);
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGCHLD);
  sigprocmask(SIG_BLOCK, &waited, nullptr);
  setpgid(0, 0);
  EndWithTestProgram(parent, SIGTERM);
  const pid_t keeperPid = getpid();
  pid_t program = fork();
  if (program == 0) {
    EndWithTestProgram(keeperPid);
    sigprocmask(SIG_UNBLOCK, &waited, nullptr);
    start();
    _exit(127);
  }
  for (int sig = 0; program > 0 && sigwait(&waited, &sig) == 0;) {
    if (sig == SIGTERM || waitpid(program, nullptr, WNOHANG) == program) break;
  }
  kill(0, SIGKILL);  // the whole group, the keeper too
  _exit(1);
}

}  // namespace ziq::test
