#include "commands/telegames_child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "terminal/connection.h"

extern char** environ;

namespace ziq {
namespace {

// The child starts with default signal handling and nothing blocked, whatever
// the door ignores or handles itself.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGQUIT);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// While the game runs, the caller's interrupt and quit keys are the game's:
// the door ignores them, as a shell does for the program it waits on, so that
// a caller leaving a game with Ctrl-C stays in the teleconference.
class InterruptKeysIgnored {
 public:
  InterruptKeysIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &savedInt_);
    sigaction(SIGQUIT, &ignore, &savedQuit_);
  }
  ~InterruptKeysIgnored() {
    sigaction(SIGINT, &savedInt_, nullptr);
    sigaction(SIGQUIT, &savedQuit_, nullptr);
  }
  InterruptKeysIgnored(const InterruptKeysIgnored&) = delete;
  InterruptKeysIgnored& operator=(const InterruptKeysIgnored&) = delete;

 private:
  struct sigaction savedInt_ {};
  struct sigaction savedQuit_ {};
};

}  // namespace

bool RunChildProgram(Terminal& t, const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> strings;
  strings.push_back(program);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  t.console.Release();
  auto* stdio = dynamic_cast<StdioConnection*>(t.connection);
  if (stdio != nullptr) stdio->SuspendRawMode();

  SpawnAttributes attributes;
  InterruptKeysIgnored interruptKeys;
  pid_t pid = -1;
  bool started = posix_spawn(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), environ) == 0;
  if (started) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  if (stdio != nullptr) stdio->ResumeRawMode();
  t.keys.ContinueAfterForeignEnter();
  return started;
}

}  // namespace ziq
