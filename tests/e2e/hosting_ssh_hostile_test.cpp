// Hostile SSH clients against `ziqhost serve --ssh`: floods that never read,
// floods of authentication attempts, clients that never log in and clients
// that offer no cipher the host takes. Each is cut off or bounded while
// telnet callers go on talking.
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/support/door_harness.h"
#include "tests/support/loopback.h"
#include "tests/support/ssh_client.h"

namespace ziq::test {
namespace {

int SshPort(ServeProcess& host) {
  if (!host.WaitLog("ssh on 127.0.0.1:")) return 0;
  return std::atoi(host.Log().c_str() + host.Log().find("ssh on 127.0.0.1:") + 17);
}

long PeakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

bool WaitNodeName(const TestBbs& bbs, int node, const std::string& name) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (ReadNodeRecord(bbs, node).UserName() != name) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A client made with libssh, which does what the host's callers' clients
// would not: it floods, and it never reads.
class RawSshClient {
 public:
  explicit RawSshClient(int port, const std::string& user = "flooder") : session_(ssh_new()) {
    unsigned int p = static_cast<unsigned int>(port);
    bool no = false;
    ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session_, SSH_OPTIONS_PORT, &p);
    ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    // What a blocking call waits at most: libssh's client waits this long
    // for an answer even once the host has said goodbye.
    long seconds = 2;
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &seconds);
    connected_ = ssh_connect(session_) == SSH_OK;
  }
  ~RawSshClient() {
    if (channel_ != nullptr) ssh_channel_free(channel_);
    ssh_disconnect(session_);
    ssh_free(session_);
  }
  bool Connected() const { return connected_; }
  int TryNone() { return ssh_userauth_none(session_, nullptr); }
  int TryPassword(const std::string& password) {
    return ssh_userauth_password(session_, nullptr, password.c_str());
  }
  bool OpenShell() {
    channel_ = ssh_channel_new(session_);
    return channel_ != nullptr && ssh_channel_open_session(channel_) == SSH_OK &&
           ssh_channel_request_pty_size(channel_, "xterm", 80, 25) == SSH_OK &&
           ssh_channel_request_shell(channel_) == SSH_OK;
  }
  void Type(const std::string& keys) { ssh_channel_write(channel_, keys.data(), static_cast<uint32_t>(keys.size())); }
  // From now on writes take what the host's window allows and never wait.
  void StopWaiting() { ssh_set_blocking(session_, 0); }
  size_t Flood(const std::string& bytes) {
    int n = ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

 private:
  ssh_session session_;
  ssh_channel channel_ = nullptr;
  bool connected_ = false;
};

constexpr long kAllowedGrowthKb = 32 * 1024;

// A sanitized host holds freed memory back (libssh frees a buffer for every
// packet) and that counts as resident: its hold is kept small, so that what
// the flood itself costs shows.
void SmallSanitizerQuarantine() {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string set = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
  setenv("ASAN_OPTIONS", (set + "quarantine_size_mb=8").c_str(), 1);
#endif
}

TEST(HostingSshHostile, FloodsThatNeverReadKeepTheHostSmallAndTheOthersTalking) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, false, "utf8", {"--ssh", "0"}, SmallSanitizerQuarantine);
  const int port = SshPort(host);
  ASSERT_NE(port, 0);
  auto alice = Call(host, "alice\r\n");
  auto bob = Call(host, "bob\r\n");
  long before = PeakKb(host.Pid());

  // One floods the name prompt, one its door with commands whose answers
  // fill its screen; neither reads a byte.
  RawSshClient atPrompt(port), inDoor(port);
  for (RawSshClient* c : {&atPrompt, &inDoor}) {
    ASSERT_TRUE(c->Connected());
    ASSERT_EQ(c->TryPassword("guest"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(c->OpenShell());
  }
  ASSERT_TRUE(host.WaitLog("on node 4"));
  inDoor.Type("flooder\r");
  ASSERT_TRUE(WaitNodeName(bbs, 4, "FLOODER"));
  atPrompt.StopWaiting();
  inDoor.StopWaiting();
  std::string flood;
  while (flood.size() < 64 * 1024) flood += "/WHO\r?\r";
  size_t sent = 0;
  auto end = Clock::now() + std::chrono::seconds(4);
  for (int round = 0; Clock::now() < end; ++round) {
    sent += atPrompt.Flood(flood) + inDoor.Flood(flood);
    if (round % 50 == 0) {
      std::string line = "still talking " + std::to_string(round);
      alice->Type(line + "\r\n");
      ASSERT_TRUE(bob->WaitFor("ALICE: " + line)) << "after " << sent << " bytes of flood";
    }
    host.ReadLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  long after = PeakKb(host.Pid());
  std::printf("an SSH flood of %zu bytes: the host's peak resident size went from %ld kB to %ld kB\n",
              sent, before, after);
  EXPECT_LT(after - before, kAllowedGrowthKb);
  bob->Type("and back\r\n");
  EXPECT_TRUE(alice->WaitFor("BOB: and back"));
}

TEST(HostingSshHostile, AFloodOfAuthenticationAttemptsIsCutOff) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, false, "utf8", {"--ssh", "0", "--accounts"});
  const int port = SshPort(host);
  ASSERT_NE(port, 0);
  auto alice = std::make_unique<TelnetClient>(host.Port());
  ASSERT_TRUE(alice->WaitFor("Your name:"));
  alice->Type("alice\r\n");
  ASSERT_TRUE(alice->WaitFor("Password:"));
  for (int round = 0; round < 3; ++round) {
    RawSshClient flooder(port);
    ASSERT_TRUE(flooder.Connected());
    int tries = 0;
    while (tries < 1000 && flooder.TryNone() == SSH_AUTH_DENIED) ++tries;
    EXPECT_EQ(tries, 20);
  }
  EXPECT_TRUE(host.WaitLog("too many authentication attempts"));
  // The host is as it was for the caller choosing a password meanwhile.
  alice->Type("password1\r\npassword1\r\n");
  EXPECT_TRUE(alice->WaitFor("You're in the MAIN channel."));
}

TEST(HostingSshHostile, AClientThatNeverLogsInIsDroppedAfterThirtySeconds) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, false, "utf8", {"--ssh", "0"});
  const int port = SshPort(host);
  ASSERT_NE(port, 0);
  int silent = ConnectLoopback(port);  // not even the protocol's first line
  RawSshClient idle(port);             // the key exchange, then nothing
  ASSERT_TRUE(idle.Connected());
  auto alice = Call(host, "alice\r\n");
  auto start = Clock::now();
  char buffer[4096];
  ssize_t n;
  while ((n = recv(silent, buffer, sizeof buffer, 0)) > 0) {
  }
  EXPECT_EQ(n, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(host.WaitLog("refused ssh 127.0.0.1:", 40000));
  EXPECT_TRUE(host.WaitLog("not ready in time", 40000));
  close(silent);
  alice->Type("after them\r\n");
  EXPECT_TRUE(alice->WaitFor("after them"));
}

TEST(HostingSshHostile, AClientOfferingNoCipherTheHostTakesIsRefused) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, false, "utf8", {"--ssh", "0"});
  const int port = SshPort(host);
  ASSERT_NE(port, 0);
  SshHome home(bbs.Dir() + "/ziqhost.ssh_host_ed25519_key", port);
  DoorProcess ssh(home.Command("eve", {"-c", "aes128-cbc"}), "/", home.Environment());
  EXPECT_TRUE(ssh.WaitFor("no matching cipher found"));
  EXPECT_NE(ssh.WaitExit(), 0);
  EXPECT_TRUE(host.WaitLog("key exchange failed"));
  auto alice = Call(host, "alice\r\n");
  EXPECT_EQ(ReadNodeRecord(bbs, 1).UserName(), "ALICE");
}

}  // namespace
}  // namespace ziq::test
