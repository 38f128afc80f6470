// `ziqhost serve` run by the hosting tests, and what they read back: node
// records, the host's children, a caller who has given a name.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/support/door_harness.h"

namespace ziq::test {

using Clock = std::chrono::steady_clock;

// Every test caller comes from 127.0.0.1: for tests of more callers at once
// than one address may have.
inline const std::vector<std::string> kEveryAddress = {"--max-per-address", "0"};

// `ziqhost serve DIR --port 0` (with --web 0 when asked, and any further
// arguments) with its log read from a pipe and its standard error from
// another; the ports it took are read from its first lines. The host's doors
// see ZIQ_CHARSET as given. inChild runs in the host's process just before
// it starts (limits, environment).
class ServeProcess {
 public:
  explicit ServeProcess(const TestBbs& bbs, bool web = false, const char* charset = "utf8",
                        std::vector<std::string> args = {},
                        const std::function<void()>& inChild = {})
      : ServeProcess(Command(std::string(ZIQ_BUILD_DIR) + "/ziqhost", bbs.Dir(), web, args), web,
                     charset, inChild) {}
  // Any ziqhost (an installed one, say), its command line given whole.
  ServeProcess(std::vector<std::string> argv, bool web, const char* charset = "utf8",
               const std::function<void()>& inChild = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    const std::string program = argv[0];
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      EndWithTestProgram(parent);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      setenv("ZIQ_CHARSET", charset, 1);
      if (inChild) inChild();
      std::vector<char*> pointers;
      for (std::string& a : argv) pointers.push_back(a.data());
      pointers.push_back(nullptr);
      execv(program.c_str(), pointers.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    log_.fd = out[0];
    errors_.fd = err[0];
    fcntl(log_.fd, F_SETFL, O_NONBLOCK);
    fcntl(errors_.fd, F_SETFL, O_NONBLOCK);
    if (WaitLog("listening on 127.0.0.1:")) {
      size_t at = log_.text.find("127.0.0.1:") + 10;
      port_ = std::atoi(log_.text.c_str() + at);
    }
    if (web && WaitLog("web page on http")) {  // http:// or https://
      size_t at = log_.text.find("://127.0.0.1:", log_.text.find("web page on http"));
      if (at != std::string::npos) webPort_ = std::atoi(log_.text.c_str() + at + 13);
    }
  }
  static std::vector<std::string> Command(const std::string& program, const std::string& dir,
                                          bool web, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program, "serve", dir, "--port", "0"};
    if (web) argv.insert(argv.end(), {"--web", "0"});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  ~ServeProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {log_.fd, errors_.fd}) {
      if (fd >= 0) close(fd);
    }
  }

  int Port() const { return port_; }
  int WebPort() const { return webPort_; }
  pid_t Pid() const { return pid_; }
  const std::string& Log() const { return log_.text; }
  const std::string& Errors() const { return errors_.text; }

  // Takes in what the host has logged so far; a host that logs much (many
  // connections) must be read from now and then, or it stops at a full pipe.
  void ReadLog() {
    log_.ReadAll();
    errors_.ReadAll();
  }

  bool WaitLog(std::string_view text, int timeoutMillis = 10000) {
    return Wait(log_, "logged", text, timeoutMillis);
  }
  bool WaitErrors(std::string_view text, int timeoutMillis = 10000) {
    return Wait(errors_, "said on standard error", text, timeoutMillis);
  }

  // SIGTERM, then the exit code (-1 when it does not end in time).
  int Stop(int timeoutMillis = 20000) { return StopWith(SIGTERM, timeoutMillis); }
  int StopWith(int sig, int timeoutMillis = 20000) {
    kill(pid_, sig);
    return WaitExit(timeoutMillis);
  }

  // The exit code once the host has ended by itself (-1 when it does not in time).
  int WaitExit(int timeoutMillis = 20000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        ReadLog();
        return ExitCode(status);
      }
      ReadLog();
      usleep(20000);
    }
    return -1;
  }

 private:
  struct Stream {
    int fd = -1;
    std::string text;
    void ReadAll() {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    }
  };

  bool Wait(Stream& s, const char* what, std::string_view text, int timeoutMillis) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (s.text.find(text) == std::string::npos) {
      if (Clock::now() >= deadline) {
        ADD_FAILURE() << "the host never " << what << " \"" << text << "\"; its log:\n"
                      << log_.text << "\nits standard error:\n" << errors_.text;
        return false;
      }
      pollfd p{s.fd, POLLIN, 0};
      poll(&p, 1, 50);
      ReadLog();
    }
    return true;
  }

  pid_t pid_ = -1;
  Stream log_, errors_;
  int port_ = 0;
  int webPort_ = 0;
  bool exited_ = false;
};

inline NodeRecord ReadNodeRecord(const TestBbs& bbs, int node) {
  NodeRecord r;
  std::ifstream in(bbs.DataDir() + "/NODES.SL2", std::ios::binary);
  in.seekg(node * static_cast<int>(NodeRecord::kSize));
  in.read(reinterpret_cast<char*>(r.bytes.data()), NodeRecord::kSize);
  return r;
}

// Polls the node table until the node's record is free (no name, no channel,
// status 0).
inline bool WaitNodeFree(const TestBbs& bbs, int node, int timeoutMillis = 15000) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    NodeRecord r = ReadNodeRecord(bbs, node);
    if (r.UserName().empty() && r.Channel().empty() && r.Status() == 0) return true;
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "node " << node << " still holds \"" << r.UserName() << "\" status "
                    << int(r.Status()) << " channel \"" << r.Channel() << "\"";
      return false;
    }
    usleep(50000);
  }
}

// The processes whose parent is pid.
inline int ChildCount(pid_t pid) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* e = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid &&
        state != 'Z') {
      ++count;
    }
  }
  closedir(proc);
  return count;
}

inline bool WaitChildCount(pid_t pid, int expected, int timeoutMillis = 15000) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (ChildCount(pid) != expected) {
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "the host has " << ChildCount(pid) << " children, not " << expected;
      return false;
    }
    usleep(50000);
  }
  return true;
}

// The window size of the pseudo-terminal of the host's only door.
inline winsize DoorWindow(pid_t host) {
  winsize size{};
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text;
    if (!std::getline(stat, text) || text.rfind(')') == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + text.rfind(')') + 1, " %c %d", &state, &parent) != 2 ||
        parent != host) {
      continue;
    }
    std::string tty = std::string("/proc/") + e->d_name + "/fd/0";
    int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      ioctl(fd, TIOCGWINSZ, &size);
      close(fd);
    }
  }
  if (proc) closedir(proc);
  return size;
}

// Connects and gives the name; waits for the door's channel summary.
inline std::unique_ptr<TelnetClient> Call(const ServeProcess& host, const std::string& keys) {
  auto caller = std::make_unique<TelnetClient>(host.Port());
  EXPECT_TRUE(caller->WaitFor("Your name:"));
  caller->Type(keys);
  EXPECT_TRUE(caller->WaitFor("You're in the MAIN channel."));
  return caller;
}

}  // namespace ziq::test
