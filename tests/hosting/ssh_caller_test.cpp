// The SSH side on its own, against Debian's OpenSSH client on a
// pseudo-terminal: a small echo server runs the connections in a poll loop
// of its own (on a thread), and the client's screen is read through a
// terminal emulator.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosting/serve_bridge.h"
#include "hosting/ssh_caller.h"
#include "tests/support/door_harness.h"
#include "tests/support/loopback.h"
#include "tests/support/ssh_client.h"

namespace ziq {
namespace {

using test::DoorProcess;
using test::SshHome;

constexpr const char* kRight = "right password";
// How long after "[bye]" the echo server closes the connection.
constexpr auto kLeavePause = std::chrono::milliseconds(300);

// Seats nobody: greets the caller by the SSH user name, reports each window
// size, and echoes every key in brackets; "bye" is answered and the
// connection closed kLeavePause later. Three wrong passwords end a
// connection.
class EchoServer {
 public:
  explicit EchoServer(const std::string& dir) {
    std::string error;
    started_ = server_.Start(dir, error);
    EXPECT_TRUE(started_) << error;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = test::LoopbackAddress(0);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }
  const SshServer& Server() const { return server_; }
  // What the connections that ended left for the log.
  std::vector<std::string> Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }
  int Open() const { return open_; }

 private:
  struct Caller {
    std::unique_ptr<SshLink> link;
    std::string user;
    int wrong = 0;
    bool greeted = false;
    bool leaving = false;
    std::chrono::steady_clock::time_point leaveAt;
  };

  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
      for (auto& c : callers_) c.link->AddPollEntries(fds, true);
      int timeout = 20;
      server_.AddPollEntries(fds, timeout);
      poll(fds.data(), fds.size(), timeout);
      for (auto& c : callers_) Service(c, fds);
      server_.Service(fds);
      std::erase_if(callers_, [this](Caller& c) {
        if (c.link->Open()) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        std::string line = c.link->hungUp ? "hung up" : "closed";
        for (const auto& r : c.link->refusals) line += "; " + r;
        ended_.push_back(line);
        return true;
      });
      open_ = static_cast<int>(callers_.size());
      int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        SetSendsAtOnce(fd, true);
        CallerOrigin origin{"ssh", PeerOf(fd), Charset::Utf8};
        callers_.push_back(Caller{std::make_unique<SshLink>(server_, fd, origin), "", 0, false, false, {}});
      }
    }
  }

  void Service(Caller& c, const std::vector<pollfd>& fds) {
    SshLink& link = *c.link;
    link.Service(fds);
    if (const CallerLink::LoginOffer* offer = link.Offered()) {
      c.user = offer->name;
      if (offer->password == kRight) {
        link.AnswerOffer(true);
      } else if (++c.wrong == 3) {
        link.refusals.push_back("three wrong passwords");
        link.Close();
      } else {
        link.AnswerOffer(false);
      }
    }
    if (c.leaving && link.OutputEmpty() && std::chrono::steady_clock::now() >= c.leaveAt) link.Close();
    if (!link.Ready() || c.leaving) return;
    if (!c.greeted) link.Send("hello " + c.user + "\r\n");
    c.greeted = true;
    if (link.sizeChanged) {
      link.Send("size " + std::to_string(link.columns) + "x" + std::to_string(link.rows) + "\r\n");
      link.sizeChanged = false;
    }
    if (link.keys == "bye") {
      link.Send("[bye]\r\n");
      c.leaving = true;
      c.leaveAt = std::chrono::steady_clock::now() + kLeavePause;
    } else if (link.keys.find_first_of("\r\n") != std::string::npos) {
      link.Send("[" + link.keys.substr(0, link.keys.size() - 1) + "]\r\n");
    }
    if (link.keys == "bye" || link.keys.find_first_of("\r\n") != std::string::npos) link.keys.clear();
    link.Flush();
  }

  SshServer server_;  // used by the echo thread only, once started
  bool started_ = false;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::thread thread_;
  std::vector<Caller> callers_;
  std::mutex mutex_;
  std::vector<std::string> ended_;
};

// Descriptors this test program holds: the echo server's sockets among them.
int OpenDescriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator()));
}

class SshCallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zqhXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  bool WaitEnded(EchoServer& server, size_t count) {
    for (int i = 0; i < 200 && server.Ended().size() < count; ++i) usleep(50000);
    return server.Ended().size() >= count;
  }

  std::string dir_;
};

TEST_F(SshCallerTest, AClientLogsInTypesIsResizedAndHangsUp) {
  EchoServer server(dir_);
  SshHome home(SshServer::KeyPath(dir_), server.Port());
  ASSERT_TRUE(home.Ready());
  struct stat key {};
  ASSERT_EQ(stat(SshServer::KeyPath(dir_).c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 07777, 0600u);
  EXPECT_EQ(server.Server().Fingerprint().rfind("SHA256:", 0), 0u);

  DoorProcess ssh(home.Command("J\xc3\xb6rg"), "/", home.Environment(), {100, 30});
  ASSERT_TRUE(ssh.WaitFor("password:"));
  ssh.Type("wrong one\r");
  ASSERT_TRUE(ssh.WaitForCount("password:", 2));
  ssh.Type(std::string(kRight) + "\r");
  ASSERT_TRUE(ssh.WaitFor("hello J\xc3\xb6rg"));
  EXPECT_TRUE(ssh.WaitFor("size 100x30"));
  ssh.Type("abc def\r");
  EXPECT_TRUE(ssh.WaitFor("[abc def]"));
  ssh.Resize({120, 40});
  EXPECT_TRUE(ssh.WaitFor("size 120x40"));
  EXPECT_EQ(server.Open(), 1);
  ssh.HangUp();
  EXPECT_NE(ssh.WaitExit(), -1);
  ASSERT_TRUE(WaitEnded(server, 1));
  EXPECT_EQ(server.Ended()[0], "hung up");
}

// Logs the client in as eve, says "bye" and stops the client once the echo
// server has answered, before the server closes. The descriptors held while
// the client was connected are returned.
int StoppedAtBye(DoorProcess& ssh) {
  EXPECT_TRUE(ssh.WaitFor("password:"));
  ssh.Type(std::string(kRight) + "\r");
  EXPECT_TRUE(ssh.WaitFor("hello eve"));
  const int connected = OpenDescriptors();
  ssh.Type("bye");
  EXPECT_TRUE(ssh.WaitFor("[bye]"));
  kill(ssh.Pid(), SIGSTOP);
  return connected;
}

// The host's end of a connection it closed stays until the client has
// taken the ending and closed its own: a client that meets a connection
// already gone, as it says goodbye, reports a failure.
TEST_F(SshCallerTest, TheHostEndsTheSessionAndTheClientLeaves) {
  EchoServer server(dir_);
  SshHome home(SshServer::KeyPath(dir_), server.Port());
  ASSERT_TRUE(home.Ready());
  DoorProcess ssh(home.Command("eve"), "/", home.Environment());
  const int connected = StoppedAtBye(ssh);
  EXPECT_TRUE(WaitEnded(server, 1));
  std::this_thread::sleep_for(kLeavePause);
  EXPECT_EQ(OpenDescriptors(), connected);
  kill(ssh.Pid(), SIGCONT);
  EXPECT_EQ(ssh.WaitExit(), 0) << ssh.Screen().Text();
  for (int i = 0; i < 100 && OpenDescriptors() >= connected; ++i) usleep(20000);
  EXPECT_LT(OpenDescriptors(), connected);
}

TEST_F(SshCallerTest, AClientThatNeverTakesItsEndingIsLetGoWithinTheBound) {
  EchoServer server(dir_);
  SshHome home(SshServer::KeyPath(dir_), server.Port());
  ASSERT_TRUE(home.Ready());
  DoorProcess ssh(home.Command("eve"), "/", home.Environment());
  const int connected = StoppedAtBye(ssh);
  std::this_thread::sleep_for(SshServer::kFarewell + 3 * kLeavePause);
  EXPECT_LT(OpenDescriptors(), connected);
  kill(ssh.Pid(), SIGCONT);
  ssh.WaitExit();
}

TEST_F(SshCallerTest, TheKeyIsKeptAndABadKeyFileIsRefused) {
  std::string fingerprint;
  {
    EchoServer first(dir_);
    fingerprint = first.Server().Fingerprint();
  }
  {
    EchoServer second(dir_);  // the same key: a client that knows it connects
    EXPECT_EQ(second.Server().Fingerprint(), fingerprint);
  }
  const std::string path = SshServer::KeyPath(dir_);
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
    const char* error;
  } cases[] = {
      {"open to others", [](const std::string& p) { chmod(p.c_str(), 0640); },
       "is open to other users (mode 0640); it must be mode 0600"},
      {"a link", [](const std::string& p) {
         rename(p.c_str(), (p + ".real").c_str());
         symlink((p + ".real").c_str(), p.c_str());
       },
       "is a symbolic link, not a plain file"},
      {"not a key", [](const std::string& p) {
         FILE* f = fopen(p.c_str(), "w");
         fputs("-----BEGIN OPENSSH PRIVATE KEY-----\ngarbage\n", f);
         fclose(f);
         chmod(p.c_str(), 0600);
       },
       "is not an Ed25519 private key in OpenSSH form"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".real");
    {
      SshServer made;
      std::string error;
      ASSERT_TRUE(made.Start(dir_, error)) << error;
    }
    c.make(path);
    SshServer server;
    std::string error;
    EXPECT_FALSE(server.Start(dir_, error)) << c.what;
    EXPECT_EQ(error, path + " " + c.error) << c.what;
  }
}

TEST_F(SshCallerTest, ExecForwardingAndUnknownCiphersAreRefused) {
  EchoServer server(dir_);
  SshHome home(SshServer::KeyPath(dir_), server.Port());
  ASSERT_TRUE(home.Ready());
  {
    DoorProcess ssh(home.Command("eve", {}, "cat /etc/passwd"), "/", home.Environment());
    ASSERT_TRUE(ssh.WaitFor("password:"));
    ssh.Type(std::string(kRight) + "\r");
    EXPECT_TRUE(ssh.WaitFor("exec request failed"));
    EXPECT_NE(ssh.WaitExit(), 0);
    EXPECT_EQ(ssh.Transcript().find("root:"), std::string::npos);
  }
  {
    DoorProcess ssh(home.Command("eve", {"-s"}, "sftp"), "/", home.Environment());
    ASSERT_TRUE(ssh.WaitFor("password:"));
    ssh.Type(std::string(kRight) + "\r");
    EXPECT_TRUE(ssh.WaitFor("subsystem request failed"));
    EXPECT_NE(ssh.WaitExit(), 0);
  }
  {
    // A connection forwarded instead of a shell.
    DoorProcess ssh(home.Command("eve", {"-W", "127.0.0.1:9"}), "/", home.Environment());
    ASSERT_TRUE(ssh.WaitFor("password:"));
    ssh.Type(std::string(kRight) + "\r");
    EXPECT_TRUE(ssh.WaitFor("open failed"));
    EXPECT_NE(ssh.WaitExit(), 0);
  }
  {
    // A forwarding asked for beside the shell: the shell works, the
    // forwarding is refused.
    DoorProcess ssh(home.Command("eve", {"-o", "ExitOnForwardFailure=no", "-R", "0:127.0.0.1:9"}),
                    "/", home.Environment());
    ASSERT_TRUE(ssh.WaitFor("password:"));
    ssh.Type(std::string(kRight) + "\r");
    EXPECT_TRUE(ssh.WaitFor("hello eve"));
    ssh.Type("bye");
    EXPECT_EQ(ssh.WaitExit(), 0);
  }
  {
    DoorProcess ssh(home.Command("eve", {"-c", "aes128-cbc"}), "/", home.Environment());
    EXPECT_TRUE(ssh.WaitFor("no matching cipher found"));
    EXPECT_NE(ssh.WaitExit(), 0);
  }
  ASSERT_TRUE(WaitEnded(server, 5));
  auto ended = server.Ended();
  EXPECT_EQ(ended[0], "hung up; exec request");
  EXPECT_EQ(ended[1], "hung up; subsystem request");
  EXPECT_EQ(ended[2], "hung up; forwarding channel");
  EXPECT_EQ(ended[3], "closed; forwarding request");  // the shell ended by the server
  EXPECT_EQ(ended[4].rfind("closed; key exchange failed: ", 0), 0u) << ended[4];
}

TEST_F(SshCallerTest, ThreeWrongPasswordsEndTheConnection) {
  EchoServer server(dir_);
  SshHome home(SshServer::KeyPath(dir_), server.Port());
  ASSERT_TRUE(home.Ready());
  DoorProcess ssh(home.Command("eve"), "/", home.Environment());
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(ssh.WaitForCount("password:", i));  // typing ahead of the prompt is dropped
    ssh.Type("nope " + std::to_string(i) + "\r");
  }
  EXPECT_EQ(ssh.WaitExit(), 255);
  ASSERT_TRUE(WaitEnded(server, 1));
  EXPECT_EQ(server.Ended()[0], "closed; three wrong passwords");
}

}  // namespace
}  // namespace ziq
