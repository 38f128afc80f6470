// How much processor time a program waiting for a key uses: the process waits
// in WaitKey on a connection that stays silent for the whole period (10 s
// unless a number of seconds is given), then prints one table row with the
// CPU time that getrusage reports for it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "terminal/connection.h"
#include "terminal/terminal.h"

namespace {

double CpuMillis() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const struct timeval& tv) {
    return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int keys[2];
  if (pipe(keys) != 0) return 1;
  pid_t typist = fork();
  if (typist == 0) {
    close(keys[0]);
    sleep(static_cast<unsigned>(seconds));
    ssize_t ignored = write(keys[1], "q", 1);
    (void)ignored;
    _exit(0);
  }
  close(keys[1]);
  dup2(keys[0], STDIN_FILENO);
  close(keys[0]);

  ziq::StdioConnection connection;
  ziq::Terminal term;
  term.connection = &connection;
  ziq::DetectMultitasker(term);
  ziq::StartConsoleDriver(term);

  const double cpuBefore = CpuMillis();
  const auto start = std::chrono::steady_clock::now();
  uint8_t key = ziq::WaitKey(term);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuMillis() - cpuBefore;
  waitpid(typist, nullptr, 0);
  std::printf("waitkey_idle | %.1f s in WaitKey (key %d) | CPU %.1f ms (%.3f %%)\n", waited, key, cpu,
              cpu / (waited * 10.0));
  return 0;
}
