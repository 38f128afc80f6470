// `ziqhost serve` run by the hosting tests, and what they read back: node
// records, the host's children, a caller who has given a name.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "host/records.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/support/door_harness.h"

namespace ziq::test {

using Clock = std::chrono::steady_clock;

// `ziqhost serve DIR --port 0` (with --web 0 when asked) with its log read
// from a pipe; the ports it took are read from its first lines. The host's
// doors see ZIQ_CHARSET as given.
class ServeProcess {
 public:
  explicit ServeProcess(const TestBbs& bbs, bool web = false, const char* charset = "utf8") {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      setenv("ZIQ_CHARSET", charset, 1);
      std::string program = std::string(ZIQ_BUILD_DIR) + "/ziqhost";
      execl(program.c_str(), program.c_str(), "serve", bbs.Dir().c_str(), "--port", "0",
            web ? "--web" : nullptr, "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    log_ = out[0];
    fcntl(log_, F_SETFL, O_NONBLOCK);
    if (WaitLog("listening on 127.0.0.1:")) {
      size_t at = log_text_.find("127.0.0.1:") + 10;
      port_ = std::atoi(log_text_.c_str() + at);
    }
    if (web && WaitLog("web page on http://127.0.0.1:")) {
      size_t at = log_text_.find("web page on http://127.0.0.1:") + 29;
      webPort_ = std::atoi(log_text_.c_str() + at);
    }
  }
  ~ServeProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (log_ >= 0) close(log_);
  }

  int Port() const { return port_; }
  int WebPort() const { return webPort_; }
  pid_t Pid() const { return pid_; }
  const std::string& Log() const { return log_text_; }

  // Takes in what the host has logged so far; a host that logs much (many
  // connections) must be read from now and then, or it stops at a full pipe.
  void ReadLog() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(log_, buffer, sizeof buffer)) > 0) log_text_.append(buffer, static_cast<size_t>(n));
  }

  bool WaitLog(std::string_view text, int timeoutMillis = 10000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (log_text_.find(text) == std::string::npos) {
      if (Clock::now() >= deadline) {
        ADD_FAILURE() << "the host never logged \"" << text << "\"; its log:\n" << log_text_;
        return false;
      }
      pollfd p{log_, POLLIN, 0};
      poll(&p, 1, 50);
      char buffer[1024];
      ssize_t n = read(log_, buffer, sizeof buffer);
      if (n > 0) log_text_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // SIGTERM, then the exit code (-1 when it does not end in time).
  int Stop(int timeoutMillis = 20000) {
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        char buffer[1024];
        ssize_t n;
        while ((n = read(log_, buffer, sizeof buffer)) > 0) log_text_.append(buffer, static_cast<size_t>(n));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(20000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int log_ = -1;
  int port_ = 0;
  int webPort_ = 0;
  bool exited_ = false;
  std::string log_text_;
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

// Connects and gives the name; waits for the door's channel summary.
inline std::unique_ptr<TelnetClient> Call(const ServeProcess& host, const std::string& keys) {
  auto caller = std::make_unique<TelnetClient>(host.Port());
  EXPECT_TRUE(caller->WaitFor("Your name:"));
  caller->Type(keys);
  EXPECT_TRUE(caller->WaitFor("You're in the MAIN channel."));
  return caller;
}

}  // namespace ziq::test
