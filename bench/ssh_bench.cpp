// A line from an SSH caller to a telnet caller through `ziqhost serve --ssh
// --accounts`: the time from the Enter sent on the SSH channel to the line's
// arrival on the telnet caller's connection, median and p99; once with the
// host otherwise idle and once while another client logs in over and over,
// each login an Argon2id check in the host's password keeper. The SSH caller
// is a libssh client on loopback. Also the cost of one hash. Prints table
// rows.
#include <libssh/libssh.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_sockets.h"
#include "hosting/accounts.h"
#include "tests/support/door_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using ziq::bench::ConnectLoopback;
using ziq::bench::ReadUntil;
using ziq::bench::SendAll;
constexpr int kLines = 300;
// Limits one ReadChannel call, not the whole run: each awaited text gets its own ten seconds.
constexpr int kWaitMillis = 10000;
constexpr const char* kPassword = "bench password";

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Returns a connected session that has passed the password check, or nullptr after freeing the
// failed one. The caller owns the result and must disconnect and free it.
ssh_session Login(int port, const char* user) {
  ssh_session s = ssh_new();
  // ssh_options_set takes these values through untyped pointers, so each variable must have
  // exactly the type libssh reads for its option: unsigned int for the port, bool for the config
  // switch, long for the timeout.
  unsigned int p = static_cast<unsigned int>(port);
  bool no = false;
  long seconds = 10;
  ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(s, SSH_OPTIONS_PORT, &p);
  ssh_options_set(s, SSH_OPTIONS_USER, user);
  // Keeps libssh from applying the SSH configuration files of whoever runs the bench, which could
  // change the connection being measured.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds);
  if (ssh_connect(s) != SSH_OK || ssh_userauth_password(s, nullptr, kPassword) != SSH_AUTH_SUCCESS) {
    ssh_free(s);
    return nullptr;
  }
  return s;
}

// The SSH caller's side: reads what its door sends until text shows.
bool ReadChannel(ssh_channel channel, std::string& seen, const std::string& text) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMillis);
  // The search comes before the first read, so text that an earlier call left in seen succeeds at
  // once. Callers must clear seen when they want a fresh occurrence.
  while (seen.find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    char buffer[16384];
    // Waits at most 200 ms at a time so that the deadline is looked at between reads. A result of
    // 0 adds nothing and the loop goes on; a negative one ends the wait.
    int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 200);
    if (n < 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

struct Figures {
  std::vector<double> millis;
  std::string Text() {
    // The indexing and back() below need at least one sample. With 300 samples the median is index
    // 150 and p99 is index 300 * 99 / 100 = 297.
    if (millis.empty()) return "not measured";
    std::sort(millis.begin(), millis.end());
    char text[128];
    std::snprintf(text, sizeof text, "median %.2f ms, p99 %.2f ms, max %.2f ms (%zu lines)",
                  millis[millis.size() / 2], millis[millis.size() * 99 / 100], millis.back(),
                  millis.size());
    return text;
  }
};

// kLines lines from the SSH caller to the telnet caller.
bool MeasureLines(ssh_channel channel, int telnet, Figures& figures) {
  std::string fromSsh, fromTelnet;
  for (int i = 0; i < kLines; ++i) {
    // Numbers 1000 to 1299 all have four digits, so no line is the beginning of another and a
    // search cannot match the wrong one.
    std::string line = "line " + std::to_string(1000 + i);
    ssh_channel_write(channel, line.data(), static_cast<uint32_t>(line.size()));
    if (!ReadChannel(channel, fromSsh, line)) return false;  // echoed: the door has all but Enter
    // Emptied before the clock starts, so that only text arriving after Enter can end the
    // measurement.
    fromTelnet.clear();
    auto start = Clock::now();
    ssh_channel_write(channel, "\r", 1);
    if (!ReadUntil(telnet, fromTelnet, line)) return false;
    figures.millis.push_back(Since(start));
    // Waiting for the confirmation finishes this line before the next is typed. Without the clear
    // below, the old "Sent" would satisfy the next wait immediately.
    if (!ReadChannel(channel, fromSsh, "Sent")) return false;
    fromSsh.clear();
  }
  return true;
}

}  // namespace

int main() {
  // A write to a connection the host has closed then returns an error instead of killing the bench
  // before it can report.
  signal(SIGPIPE, SIG_IGN);
  ziq::test::TestBbs bbs({"--nodes", "2"});
  std::vector<double> hashes;
  std::string hash;
  // Nine hashes, an odd number, leave a true middle value at index 4. The last one is kept and
  // serves both accounts below, so kPassword opens either.
  for (int i = 0; i < 9; ++i) {
    auto start = Clock::now();
    hash = ziq::HashPassword(kPassword).value_or("");
    hashes.push_back(Since(start));
  }
  std::sort(hashes.begin(), hashes.end());
  std::string error;
  for (const char* name : {"SSHER", "LOGGER"}) {
    if (ziq::AddAccount(bbs.Dir(), name, hash, error) != ziq::AccountChange::Done) {
      std::printf("ssh_bench | accounts | cannot be made: %s\n", error.c_str());
      return 1;
    }
  }
  int log = -1;
  pid_t host = ziq::bench::StartServe(bbs.Dir(), {"--ssh", "0", "--accounts"}, log);
  std::string said;
  int telnetPort = 0, sshPort = 0;
  // Port 0 lets the system choose, so the real ports are read from the host's log. Waiting for
  // "(host key" after the address makes sure the port's digits have arrived in full before
  // PortAfter reads them.
  if (ReadUntil(log, said, "ssh on 127.0.0.1:") && ReadUntil(log, said, "(host key")) {
    telnetPort = ziq::bench::PortAfter(said, "listening on 127.0.0.1:");
    sshPort = ziq::bench::PortAfter(said, "ssh on 127.0.0.1:");
  }
  ssh_session session = Login(sshPort, "ssher");
  ssh_channel channel = session ? ssh_channel_new(session) : nullptr;
  // From here ready carries the outcome of every step: after a failure the later waits are
  // skipped, but control still reaches the cleanup at the end.
  bool ready = channel != nullptr && ssh_channel_open_session(channel) == SSH_OK &&
               ssh_channel_request_pty_size(channel, "xterm", 80, 25) == SSH_OK &&
               ssh_channel_request_shell(channel) == SSH_OK;
  std::string fromSsh, fromTelnet;
  ready = ready && ReadChannel(channel, fromSsh, "MAIN channel");
  int telnet = ready ? ConnectLoopback(telnetPort) : -1;
  if (ready) {
    ready = ReadUntil(telnet, fromTelnet, "Your name:");
    SendAll(telnet, "teller\r\n");
    ready = ready && ReadUntil(telnet, fromTelnet, "Password:");
    SendAll(telnet, std::string(kPassword) + "\r\n" + kPassword + "\r\n");
    // Both callers must be in the channel before measuring. Reading the join notice here also
    // keeps it out of MeasureLines, which starts with empty buffers of its own.
    ready = ready && ReadUntil(telnet, fromTelnet, "MAIN channel") &&
            ReadChannel(channel, fromSsh, "just joined");
  }
  Figures idle, busy;
  ready = ready && MeasureLines(channel, telnet, idle);
  std::atomic<bool> stop{false};
  std::atomic<int> logins{0};
  // Runs on sessions of its own and leaves the measured one to the main thread. It is started only
  // after the idle run, and it counts only logins that succeed.
  std::thread logger([&] {
    while (!stop) {
      if (ssh_session s = Login(sshPort, "logger")) {
        ++logins;
        ssh_disconnect(s);
        ssh_free(s);
      }
    }
  });
  auto busyStart = Clock::now();
  ready = ready && MeasureLines(channel, telnet, busy);
  const double busySeconds = Since(busyStart) / 1000;
  // The flag must be set before the join, or the thread would loop on. The host is stopped only
  // after the join, so a login still under way can finish.
  stop = true;
  logger.join();
  kill(host, SIGTERM);
  waitpid(host, nullptr, 0);
  if (telnet >= 0) close(telnet);
  if (session != nullptr) {
    // The channel needs no release of its own, since ssh_free also frees the channels of its
    // session.
    ssh_disconnect(session);
    ssh_free(session);
  }
  std::printf("ssh_bench | Argon2id hash of a password (libsodium's interactive limits) | "
              "median %.1f ms (%zu hashes)\n",
              hashes[hashes.size() / 2], hashes.size());
  // The two counts show where it stopped: 300 + 12 means that the idle run was complete and the
  // busy one broke off after twelve lines.
  if (!ready) {
    std::printf("ssh_bench | SSH caller to telnet caller, one line | failed after %zu + %zu lines\n",
                idle.millis.size(), busy.millis.size());
    return 1;
  }
  std::printf("ssh_bench | line from an SSH caller to a telnet caller, Enter to arrival | %s\n",
              idle.Text().c_str());
  std::printf("ssh_bench | the same while another client logs in again and again | %s; %.1f "
              "logins a second\n",
              busy.Text().c_str(), logins / busySeconds);
  return 0;
}
