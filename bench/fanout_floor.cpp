// The floor under the doors' fan-out: only the work the file protocol cannot
// do without, done by a program that does nothing else, so that the doors'
// figures can be read as a multiple of it.
//
//   fanout_floor fanout DIR N
//     One sender appends a 70-byte line to N files in DIR (created when
//     missing) and sends one datagram per file; N receivers, each blocked on
//     its datagram, take their file over (rename, open, read, close, remove)
//     and write the line to a pseudo-terminal; one reader drains all the
//     terminals. Prints "ready" once all are set up; then for each line read
//     on standard input sends one line and prints the milliseconds from the
//     sender's start to the last terminal having it (or "failed"), until the
//     end of the input; a line "cpu" is answered instead with the processor
//     time in ns that the sender and the receivers have used so far.
//   fanout_floor idle MILLIS
//     A bare wait on standard input, MILLIS at a time, for ever: the idle
//     floor of a door at that cadence.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLineBytes = 70;
constexpr int kTimeoutMillis = 10000;

bool Address(const std::string& name, sockaddr_un& a, socklen_t& length) {
  a = {};
  a.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof a.sun_path) return false;
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

std::string WakeName(int i) { return "ziqtalk-floor/" + std::to_string(getppid()) + "/" + std::to_string(i); }

std::string FileOf(const std::string& dir, int i) { return dir + "/node" + std::to_string(i) + ".tel"; }

[[noreturn]] void Receive(const std::string& dir, int i, int terminal) {
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a;
  socklen_t length = 0;
  if (s < 0 || !Address(WakeName(i), a, length) || bind(s, reinterpret_cast<sockaddr*>(&a), length) != 0) {
    _exit(1);
  }
  if (write(terminal, "R", 1) != 1) _exit(1);
  const std::string file = FileOf(dir, i);
  const std::string own = file + ".own";
  char buffer[4096];
  for (;;) {
    char byte;
    if (recv(s, &byte, 1, 0) < 0) continue;
    if (rename(file.c_str(), own.c_str()) != 0) continue;
    int fd = open(own.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    unlink(own.c_str());
    if (n > 0 && write(terminal, buffer, static_cast<size_t>(n)) < 0) _exit(1);
  }
}

// Waits for a round's token on its pipe, then sends the line to every file.
[[noreturn]] void Send(const std::string& dir, int n) {
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::vector<std::string> files;
  std::vector<sockaddr_un> addresses(static_cast<size_t>(n) + 1);
  std::vector<socklen_t> lengths(static_cast<size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) {
    files.push_back(FileOf(dir, i));
    Address(WakeName(i), addresses[static_cast<size_t>(i)], lengths[static_cast<size_t>(i)]);
  }
  for (;;) {
    char token[8];
    if (read(STDIN_FILENO, token, sizeof token) != sizeof token) _exit(0);
    std::string line = "\\lcSENDER\\gy:\\cy " + std::string(token, 8) + " ";
    line.resize(kLineBytes - 2, 'x');
    line += "\r\n";
    for (int i = 1; i <= n; ++i) {
      int fd = open(files[static_cast<size_t>(i - 1)].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) _exit(1);
      if (write(fd, line.data(), line.size()) < 0) _exit(1);
      close(fd);
      sendto(s, "w", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addresses[static_cast<size_t>(i)]),
             lengths[static_cast<size_t>(i)]);
    }
  }
  _exit(0);
}

// Time on a processor so far, in ns, from the scheduler's statistics.
double CpuNanos(pid_t pid) {
  double nanos = 0;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r")) {
    if (std::fscanf(f, "%lf", &nanos) != 1) nanos = 0;
    std::fclose(f);
  }
  return nanos;
}

struct Terminals {
  std::vector<int> masters;
  std::vector<std::string> seen;
  // Reads until every terminal shows text after its position; false on timeout.
  bool WaitAll(const std::string& text, const std::vector<size_t>& from) {
    std::vector<bool> done(masters.size(), false);
    size_t left = masters.size();
    auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMillis);
    std::vector<pollfd> fds;
    for (int m : masters) fds.push_back({m, POLLIN, 0});
    while (left > 0) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (wait <= 0 || poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0) return false;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t n = read(masters[i], buffer, sizeof buffer);
        if (n <= 0) return false;
        seen[i].append(buffer, static_cast<size_t>(n));
        if (!done[i] && seen[i].find(text, from[i]) != std::string::npos) {
          done[i] = true;
          --left;
        }
      }
    }
    return true;
  }
};

int FanOut(const std::string& dir, int n) {
  Terminals t;
  std::vector<pid_t> children;
  for (int i = 1; i <= n; ++i) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    pid_t pid = fork();
    if (pid == 0) {
      for (int m : t.masters) close(m);
      close(master);
      Receive(dir, i, slave);
    }
    close(slave);
    children.push_back(pid);
    t.masters.push_back(master);
    t.seen.emplace_back();
  }
  int tokens[2];
  if (pipe(tokens) != 0) return 1;
  pid_t sender = fork();
  if (sender == 0) {
    dup2(tokens[0], STDIN_FILENO);
    close(tokens[0]);
    close(tokens[1]);
    for (int m : t.masters) close(m);
    Send(dir, n);
  }
  close(tokens[0]);
  std::vector<size_t> from(t.masters.size(), 0);
  bool ok = t.WaitAll("R", from);
  std::printf(ok ? "ready\n" : "failed\n");
  std::fflush(stdout);
  char request[64];
  for (int round = 0; ok && std::fgets(request, sizeof request, stdin) != nullptr; ++round) {
    if (std::strncmp(request, "cpu", 3) == 0) {
      double nanos = CpuNanos(sender);
      for (pid_t pid : children) nanos += CpuNanos(pid);
      std::printf("%.0f\n", nanos);
      std::fflush(stdout);
      continue;
    }
    char token[16];
    std::snprintf(token, sizeof token, "fl%05dk", round % 100000);
    for (size_t i = 0; i < from.size(); ++i) from[i] = t.seen[i].size();
    auto start = Clock::now();
    ok = write(tokens[1], token, 8) == 8 && t.WaitAll(token, from);
    if (ok) std::printf("%.3f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!ok) std::printf("failed\n");
    std::fflush(stdout);
  }
  close(tokens[1]);
  waitpid(sender, nullptr, 0);
  for (pid_t pid : children) kill(pid, SIGKILL);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  for (int i = 1; i <= n; ++i) {
    unlink(FileOf(dir, i).c_str());
    unlink((FileOf(dir, i) + ".own").c_str());
  }
  return ok ? 0 : 1;
}

[[noreturn]] void Idle(int millis) {
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, millis) > 0) {
      char buffer[256];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) _exit(0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fanout" && argc == 4) return FanOut(argv[2], std::atoi(argv[3]));
  if (mode == "idle" && argc == 3) Idle(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: fanout_floor fanout DIR N | fanout_floor idle MILLIS\n");
  return 2;
}
