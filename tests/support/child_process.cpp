#include "tests/support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

namespace ziq::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

int MillisLeft(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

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
  pid_t pid = fork();
  if (pid == 0) {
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

}  // namespace ziq::test
