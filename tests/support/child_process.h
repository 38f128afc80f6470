// Waiting for a program to end, always within a bound: a child still running
// when the bound has passed is killed with its process group, reaped and
// reported as a failure of the test, so that a program that never ends (a
// second host that was not refused, a save that blocks) fails its test
// instead of hanging the run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ziq::test {

inline constexpr int kChildBoundMillis = 60000;

// The child's exit code, 128 + n for signal n, or -1 when the bound passed.
int WaitChild(pid_t pid, int boundMillis = kChildBoundMillis);

// Runs argv[0] (a path) with the arguments in a process group of its own,
// its stdout and stderr collected in output; answers as WaitChild.
int RunProgram(const std::vector<std::string>& argv, std::string* output,
               int boundMillis = kChildBoundMillis);

}  // namespace ziq::test
