// Waiting for a program to end, always within a bound: a child still running
// when the bound has passed is killed with its process group, reaped and
// reported as a failure of the test, so that a program that never ends (a
// second host that was not refused, a save that blocks) fails its test
// instead of hanging the run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace ziq::test {

inline constexpr int kChildBoundMillis = 60000;

// Milliseconds from now until deadline; 0 once it has passed.
int MillisLeft(std::chrono::steady_clock::time_point deadline);
// A wait status as an exit code: the program's own, or 128 + n for signal n.
int ExitCode(int waitStatus);

// The child's exit code, 128 + n for signal n, or -1 when the bound passed.
int WaitChild(pid_t pid, int boundMillis = kChildBoundMillis);

// Runs argv[0] (a path) with the arguments in a process group of its own,
// its stdout and stderr collected in output; answers as WaitChild.
int RunProgram(const std::vector<std::string>& argv, std::string* output,
               int boundMillis = kChildBoundMillis);

// For a child just forked: it is sent sig when the test program that forked
// it ends, however that ends (a ctest timeout, a crash, SIGKILL), so that no
// test leaves it running. parent is the test program's getpid() taken
// before fork().
void EndWithTestProgram(pid_t parent, int sig = SIGKILL);

// Forks a keeper in a process group of its own, which forks start (a
// function that execs a program) in the same group. When the test program
// ends however it ends, when the keeper is sent SIGTERM, or when the program
// ends, the keeper kills the whole group: the program's own children go too
// (chromedriver's chromium). The keeper's pid, which is the group's, or -1.
pid_t StartKeptGroup(const std::function<void()>& start);

}  // namespace ziq::test
