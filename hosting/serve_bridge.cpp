#include "hosting/serve_bridge.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "hosting/output_queue.h"

namespace ziq {
namespace {

constexpr size_t kChunk = 4096;
// Past this much unsent data a side stops reading from the other.
constexpr size_t kBufferLimit = OutputQueue::kLimit;

// The pointers lead into program and args, so both must outlive the result and stay unchanged.
std::vector<char*> ArgvOf(const std::string& program, std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

[[noreturn]] void RunChild(const DoorCommand& command, int slave, int master,
                           std::vector<char*>& argv) {
  // setsid comes first because only a session leader can take the pty as its controlling terminal.
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  dup2(slave, STDERR_FILENO);
  // A slave numbered 0 to 2 is itself a standard stream by now and must stay open.
  if (slave > STDERR_FILENO) close(slave);
  close(master);
  // Ignored signals stay ignored across exec, so without this the door would inherit the host's
  // ignored SIGPIPE.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (command.openFiles) setrlimit(RLIMIT_NOFILE, &*command.openFiles);
  for (const std::string& setting : command.env) {
    // Split at the first equals sign: "A=b=c" sets A to "b=c".
    size_t equals = setting.find('=');
    setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
  }
  // _exit skips the exit handlers and stdio buffers copied from the host, which exit would run and
  // flush a second time.
  if (chdir(command.cwd.c_str()) != 0) _exit(126);
  execv(command.program.c_str(), argv.data());
  _exit(127);
}

void WriteToDoor(Bridge& b) {
  while (b.master >= 0 && !b.toDoor.empty()) {
    ssize_t n = write(b.master, b.toDoor.data(), b.toDoor.size());
    if (n > 0) {
      b.toDoor.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // full (EAGAIN) or the door is gone: the read side finds out
    }
  }
}

enum class PtyRead { Data, Nothing, Closed };

PtyRead ReadFromDoor(Bridge& b) {
  char buffer[kChunk];
  ssize_t n = read(b.master, buffer, sizeof buffer);
  if (n > 0) {
    b.link->Send(std::string_view(buffer, static_cast<size_t>(n)));
    return PtyRead::Data;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return PtyRead::Nothing;
  return PtyRead::Closed;  // EIO: every slave descriptor is closed
}

void PassKeysToDoor(Bridge& b) {
  if (b.master < 0 || b.link->keys.empty()) return;
  std::string& keys = b.link->keys;
  // Only the first byte to arrive is tested: "\nab" reaches the door as "ab", "ab" unchanged, and
  // the flag is spent either way.
  if (b.dropLeadingNewline) {
    if (keys[0] == '\n' || keys[0] == '\0') keys.erase(0, 1);
    b.dropLeadingNewline = false;
  }
  b.toDoor += keys;
  keys.clear();
}

void ApplyWindowSize(Bridge& b) {
  CallerLink& link = *b.link;
  // Without a pty the flag stays set, so the size is applied once there is one.
  if (!link.sizeChanged || b.master < 0) return;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(link.columns);
  size.ws_row = static_cast<unsigned short>(link.rows);
  ioctl(b.master, TIOCSWINSZ, &size);
  link.sizeChanged = false;
}

}  // namespace

pid_t StartOnPty(const DoorCommand& command, int columns, int rows, int& master) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  int slave = -1;
  master = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return -1;
  std::vector<std::string> args = command.args;
  std::vector<char*> argv = ArgvOf(command.program, args);
  pid_t pid = fork();
  if (pid == 0) RunChild(command, slave, master, argv);
  // While the host held a slave descriptor, the master would never report that the door had closed
  // its own.
  close(slave);
  if (pid < 0) {
    close(master);
    master = -1;
    return -1;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // Keeps doors started later from inheriting this door's master.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  return pid;
}

BridgeReads BridgeWants(const Bridge& b) {
  const CallerLink& link = *b.link;
  BridgeReads reads;
  reads.caller = b.toDoor.size() < kBufferLimit && link.keys.size() < kBufferLimit &&
                 !link.OutputFull();
  // With the caller gone the door is still read, since ServiceBridge drops the output and the
  // door's end must be noticed.
  reads.door = !link.OutputFull() || !link.Open();
  return reads;
}

void BridgePollEntries(Bridge& b, std::vector<pollfd>& fds) {
  BridgeReads reads = BridgeWants(b);
  b.link->AddPollEntries(fds, reads.caller);
  b.ptyEntry = fds.size();
  if (b.master < 0) return;
  pollfd pty{b.master, 0, 0};
  if (reads.door) pty.events |= POLLIN;
  if (!b.toDoor.empty()) pty.events |= POLLOUT;
  fds.push_back(pty);
}

void ServiceBridge(Bridge& b, const std::vector<pollfd>& fds) {
  b.link->Service(fds);
  PassKeysToDoor(b);
  ApplyWindowSize(b);
  WriteToDoor(b);
  // ptyEntry is set even when no pty entry was added, so the index alone proves nothing; the
  // descriptor must match too.
  const bool polled = b.master >= 0 && b.ptyEntry < fds.size() && fds[b.ptyEntry].fd == b.master;
  if (polled && (fds[b.ptyEntry].revents & (POLLIN | POLLHUP | POLLERR))) {
    if (ReadFromDoor(b) == PtyRead::Closed) {
      close(b.master);
      b.master = -1;
    }
  }
  if (b.link->Open()) {
    b.link->Flush();
  } else {
    b.link->DropOutput();  // nobody is there to read it
  }
}

void ClosePty(Bridge& b) {
  if (b.master < 0) return;
  // Takes what the door wrote last before closing, stopping when nothing is left or the link's
  // output is full.
  while (!b.link->OutputFull() && ReadFromDoor(b) == PtyRead::Data) {
  }
  close(b.master);
  b.master = -1;
}

// Returns 1 or 0 for the socket's TCP_NODELAY setting, or -1 when it cannot be read.
int SendsAtOnce(int socket) {
  int on = 0;
  socklen_t length = sizeof on;
  if (getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, &length) != 0) return -1;
  return on != 0 ? 1 : 0;
}

void SetSendsAtOnce(int socket, bool atOnce) {
  int on = atOnce ? 1 : 0;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace ziq
