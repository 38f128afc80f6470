#include "hosting/serve_bridge.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ziq {
namespace {

constexpr size_t kChunk = 4096;
// Past this much unsent data a side stops reading from the other.
constexpr size_t kBufferLimit = OutputQueue::kLimit;

std::vector<char*> ArgvOf(const std::string& program, std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

[[noreturn]] void RunChild(const DoorCommand& command, int slave, int master,
                           std::vector<char*>& argv) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  dup2(slave, STDERR_FILENO);
  if (slave > STDERR_FILENO) close(slave);
  close(master);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const std::string& setting : command.env) {
    size_t equals = setting.find('=');
    setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
  }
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

void ReadFromPeer(Bridge& b) {
  char buffer[kChunk];
  ssize_t n = read(b.socket, buffer, sizeof buffer);
  if (n > 0) {
    b.telnet.Receive(std::string_view(buffer, static_cast<size_t>(n)));
    if (b.telnet.broken) b.peerClosed = true;
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    b.peerClosed = true;
  }
}

enum class PtyRead { Data, Nothing, Closed };

PtyRead ReadFromDoor(Bridge& b) {
  char buffer[kChunk];
  ssize_t n = read(b.master, buffer, sizeof buffer);
  if (n > 0) {
    b.telnet.Send(std::string_view(buffer, static_cast<size_t>(n)));
    return PtyRead::Data;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return PtyRead::Nothing;
  return PtyRead::Closed;  // EIO: every slave descriptor is closed
}

void PassKeysToDoor(Bridge& b) {
  if (b.master < 0 || b.telnet.keys.empty()) return;
  std::string& keys = b.telnet.keys;
  if (b.dropLeadingNewline) {
    if (keys[0] == '\n' || keys[0] == '\0') keys.erase(0, 1);
    b.dropLeadingNewline = false;
  }
  b.toDoor += keys;
  keys.clear();
}

void ApplyWindowSize(Bridge& b) {
  if (!b.telnet.sizeChanged || b.master < 0) return;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(b.telnet.columns);
  size.ws_row = static_cast<unsigned short>(b.telnet.rows);
  ioctl(b.master, TIOCSWINSZ, &size);
  b.telnet.sizeChanged = false;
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
  close(slave);
  if (pid < 0) {
    close(master);
    master = -1;
    return -1;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  return pid;
}

void BridgePollEntries(const Bridge& b, pollfd& connection, pollfd& pty) {
  connection = {-1, 0, 0};
  pty = {-1, 0, 0};
  if (b.socket >= 0 && !b.peerClosed) {
    connection.fd = b.socket;
    // Protocol answers to what the caller sends queue for the caller too, and
    // keys wait in telnet.keys while no door takes them.
    if (b.toDoor.size() < kBufferLimit && b.telnet.keys.size() < kBufferLimit &&
        !b.telnet.toPeer.Full()) {
      connection.events |= POLLIN;
    }
    if (!b.telnet.toPeer.Empty()) connection.events |= POLLOUT;
  }
  if (b.master >= 0) {
    pty.fd = b.master;
    if (!b.telnet.toPeer.Full() || b.peerClosed) pty.events |= POLLIN;
    if (!b.toDoor.empty()) pty.events |= POLLOUT;
  }
}

void ServiceBridge(Bridge& b, const pollfd& connection, const pollfd& pty) {
  if (connection.fd >= 0 && (connection.revents & (POLLIN | POLLHUP | POLLERR))) {
    ReadFromPeer(b);
  }
  PassKeysToDoor(b);
  ApplyWindowSize(b);
  WriteToDoor(b);
  if (pty.fd >= 0 && b.master >= 0 && (pty.revents & (POLLIN | POLLHUP | POLLERR))) {
    if (ReadFromDoor(b) == PtyRead::Closed) {
      close(b.master);
      b.master = -1;
    }
  }
  if (b.peerClosed) {
    b.telnet.toPeer.Clear();  // nobody is there to read it
  } else {
    FlushToPeer(b);
  }
}

void ClosePty(Bridge& b) {
  if (b.master < 0) return;
  while (!b.telnet.toPeer.Full() && ReadFromDoor(b) == PtyRead::Data) {
  }
  close(b.master);
  b.master = -1;
}

void FlushToPeer(Bridge& b) {
  if (b.socket < 0 || b.peerClosed || b.telnet.toPeer.Empty()) return;
  if (b.telnet.toPeer.SendTo(b.socket) == OutputQueue::Sent::Failed) b.peerClosed = true;
}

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

std::string AddressText(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  std::string h = host;
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + port;
}

std::string PeerAddress(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  return AddressText(reinterpret_cast<sockaddr*>(&address), length);
}

}  // namespace ziq
