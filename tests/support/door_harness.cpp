/*
 * Makes a temporary BBS directory with ziqhost and runs programs on pseudo-terminals, so that
 * tests can type to them and read their screens. Both ways of making a door end in Start, which
 * forks the program. ReadSome then takes its output into the emulated screen and the transcript,
 * and the waiting calls repeat it until their condition or deadline is met. A master_ of -1 means
 * the connection is gone, and typing and reading then do nothing. An exitCode_ of -2 means the
 * process has not been reaped, which WaitExit and the destructor both go by.
 */
#include "tests/support/door_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "tests/support/occurrences.h"

extern char** environ;

namespace ziq::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The environment of this process with the given NAME=VALUE entries set.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Whole names are compared: an override ZIQ_CHARSET=utf8 drops an inherited ZIQ_CHARSET=x but
    // keeps ZIQ_CHARSET2=x.
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& o : overrides) {
      if (o.substr(0, o.find('=')) == name) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// The pointers lead into the given strings, which must outlive them and stay unchanged; the null
// at the end is what execve stops at.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

TestBbs::TestBbs(const std::vector<std::string>& args) {
  char dirTemplate[] = "/tmp/zqXXXXXX";
  // mkdtemp writes the chosen name over the X's, so the template has to be a writable array. On
  // failure dir_ stays empty, and the destructor then removes nothing.
  if (mkdtemp(dirTemplate) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    return;
  }
  // Set before init runs, so that the directory is removed even when init fails.
  dir_ = dirTemplate;
  std::vector<std::string> initArgs = {"init", dir_};
  initArgs.insert(initArgs.end(), args.begin(), args.end());
  std::string output;
  int rc = Ziqhost(initArgs, &output);
  if (rc != 0) ADD_FAILURE() << "ziqhost init failed (" << rc << "):\n" << output;
}

TestBbs::~TestBbs() {
  // With ZIQ_KEEP_TEST_BBS set to any value, even an empty one, the directory stays for a look
  // after the test.
  if (dir_.empty() || std::getenv("ZIQ_KEEP_TEST_BBS") != nullptr) return;
  // The error_code overload reports a failed removal here instead of throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

int TestBbs::Ziqhost(const std::vector<std::string>& args, std::string* output, int boundMillis) {
  std::vector<std::string> argv = {std::string(ZIQ_BUILD_DIR) + "/ziqhost"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, output, boundMillis);
}

DoorProcess::DoorProcess(const TestBbs& bbs, int node, std::string channel,
                         std::vector<std::string> extraEnv, std::string stderrFile,
                         WindowSize size) {
  std::vector<std::string> argv = {std::string(ZIQ_BUILD_DIR) + "/qx_ziq", bbs.SpoolDir(),
                                   std::move(channel), bbs.NodeDir(node)};
  std::vector<std::string> env = {"ZIQ_CHARSET=utf8"};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  Start(argv, bbs.DoorDir(), env, size, stderrFile);
}

DoorProcess::DoorProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         std::vector<std::string> env, WindowSize size) {
  Start(argv, cwd, env, size);
}

void DoorProcess::Start(const std::vector<std::string>& argv, const std::string& cwd,
                        const std::vector<std::string>& env, WindowSize size,
                        const std::string& stderrFile) {
  // Made before anything can fail, so Screen() has an object to return even when openpty does not
  // succeed.
  screen_ = std::make_unique<VtermScreen>(size.rows, size.columns, true);
  int slave = -1;
  winsize window{};
  window.ws_row = static_cast<unsigned short>(size.rows);
  window.ws_col = static_cast<unsigned short>(size.columns);
  if (openpty(&master_, &slave, nullptr, nullptr, &window) != 0) {
    ADD_FAILURE() << "openpty failed: " << std::strerror(errno);
    return;
  }
  // The argument and environment arrays are built before the fork, which leaves the child no
  // memory to allocate for them before execve.
  std::vector<std::string> argvCopy = argv;
  std::vector<std::string> envCopy = MergedEnvironment(env);
  std::vector<char*> cargv = CStrings(argvCopy);
  std::vector<char*> cenv = CStrings(envCopy);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    EndWithTestProgram(parent);
    // A new session has no controlling terminal, which the next call needs in order to take the
    // pty as one. It also makes the child leader of a group numbered pid_, the group the
    // destructor kills.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    int log = stderrFile.empty() ? slave
                                 : open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // WaitExit shows how far the child came: 125 for the log file, 126 for the directory, 127 for
    // a program that could not be run.
    if (log < 0) _exit(125);
    dup2(log, STDERR_FILENO);
    // Without a log file log is the slave itself, which the next line closes; a descriptor
    // numbered 0 to 2 is a standard stream by now and stays open.
    if (log != slave && log > STDERR_FILENO) close(log);
    if (slave > STDERR_FILENO) close(slave);
    close(master_);
    // An ignored signal stays ignored across execve, so the program is given the default whatever
    // the test program has set.
    signal(SIGPIPE, SIG_DFL);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  // While the parent held the slave open, reading the master would not report that the program is
  // gone.
  close(slave);
  // Lets Type get EAGAIN from a full pty and read in between, instead of blocking while the door
  // blocks on its own output.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

DoorProcess::~DoorProcess() {
  if (pid_ > 0 && exitCode_ == -2) {
    // The group first, then the process alone, for a child that has not reached setsid yet and so
    // has no group of its own. A reaped child is skipped, since its pid may have been given to
    // another process.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) close(master_);
}

void DoorProcess::Type(std::string_view keys) {
  while (!keys.empty() && master_ >= 0) {
    ssize_t n = write(master_, keys.data(), keys.size());
    if (n > 0) {
      // A write may take part of the keys: if 4 of 10 go through, the loop goes on with the other
      // 6.
      keys.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      ReadSome(10);  // the door may be waiting for us to read before it reads
    } else {
      return;
    }
  }
}

// True means that bytes arrived. False covers a timeout, an interrupted call and the end of the
// output alike; callers tell the end by master_ being -1.
bool DoorProcess::ReadSome(int timeoutMillis) {
  if (master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  int ready = poll(&p, 1, timeoutMillis);
  if (ready <= 0) return false;
  char buffer[8192];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n > 0) {
    std::string_view bytes(buffer, static_cast<size_t>(n));
    screen_->Feed(bytes);
    transcript_.append(bytes);
    return true;
  }
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    // EIO: every slave descriptor is closed, the program is gone.
    close(master_);
    master_ = -1;
  }
  return false;
}

bool DoorProcess::WaitFor(std::string_view text, int timeoutMillis) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMillis);
  // The screen is looked at before any reading, so text still standing from earlier satisfies the
  // wait at once.
  while (!screen_->Contains(text)) {
    int left = MillisLeft(deadline);
    if (left == 0 || master_ < 0) {
      std::cerr << "WaitFor(\"" << text << "\") gave up; the screen shows:\n"
                << screen_->Dump() << "\n";
      return false;
    }
    ReadSome(left < 50 ? left : 50);
  }
  return true;
}

bool DoorProcess::WaitForCount(std::string_view text, int count, int timeoutMillis) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMillis);
  // Counts from the start of the transcript, scrolled-off text included: to wait for the third
  // prompt, pass 3, not 1.
  while (Occurrences(transcript_, text) < static_cast<size_t>(count)) {
    int left = MillisLeft(deadline);
    if (left == 0 || master_ < 0) {
      std::cerr << "WaitForCount(\"" << text << "\", " << count << ") saw "
                << Occurrences(transcript_, text) << "; the screen shows:\n"
                << screen_->Dump() << "\n";
      return false;
    }
    ReadSome(left < 50 ? left : 50);
  }
  return true;
}

void DoorProcess::Pump(int millis) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(millis);
  for (int left = millis; left > 0; left = MillisLeft(deadline)) {
    if (master_ < 0) {
      // Sleeps out the rest, so that Pump lasts its full time even with the program gone.
      usleep(static_cast<useconds_t>(left) * 1000);
      return;
    }
    ReadSome(left);
  }
}

void DoorProcess::HangUp() {
  if (master_ >= 0) {
    // pid_ is left alone, so WaitExit can still collect the exit code after the hang-up.
    close(master_);
    master_ = -1;
  }
}

void DoorProcess::Resize(WindowSize size) {
  // What the program sent for the old size is read into the old screen first.
  while (ReadSome(0)) {
  }
  screen_->Resize(size.rows, size.columns);
  ResizeWindowOnly(size);
}

void DoorProcess::ResizeWindowOnly(WindowSize size) {
  winsize window{};
  window.ws_row = static_cast<unsigned short>(size.rows);
  window.ws_col = static_cast<unsigned short>(size.columns);
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &window);
}

int DoorProcess::WaitExit(int timeoutMillis) {
  // waitpid gives a status just once, so later calls answer from the stored code.
  if (exitCode_ != -2) return exitCode_;
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exitCode_ = ExitCode(status);
      // Output written just before the end may still wait in the pty; it is read now so that the
      // screen and transcript are complete.
      while (ReadSome(0)) {
      }
      return exitCode_;
    }
    int left = MillisLeft(deadline);
    // exitCode_ stays -2 on a timeout: the caller may wait again, and the destructor still kills
    // the process.
    if (left == 0) return -1;
    // Keep reading so that a door with output pending never blocks on the pty.
    if (master_ >= 0) {
      ReadSome(left < 20 ? left : 20);
    } else {
      usleep(10000);
    }
  }
}

}  // namespace ziq::test
