// The web page behind a TLS reverse proxy: Debian's nginx, run on loopback
// with the configuration the README gives (taken from the README itself) and
// a certificate made for the test, in front of `ziqhost serve --web
// --trusted-proxy 127.0.0.1`; chromium chats through it over https and wss
// with a telnet caller, and each caller through it is counted by the address
// the proxy names.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/tls_test_files.h"
#include "tests/e2e/web_browser.h"
#include "tests/e2e/websocket_frames.h"
#include "tests/support/loopback.h"

namespace ziq::test {
namespace {

// The README's name for the host behind the proxy, and the certificate
// files and upstream its nginx block names.
constexpr char kSiteName[] = "bbs.example.org";
constexpr char kReadmeListen[] = "listen 443 ssl;";
constexpr char kReadmeCertificate[] = "/etc/ssl/certs/bbs.example.org.pem";
constexpr char kReadmeKey[] = "/etc/ssl/private/bbs.example.org.key";
constexpr char kReadmeUpstream[] = "http://127.0.0.1:8080;";
// The host's options the README gives for it behind the proxy.
const std::vector<std::string> kBehindTheProxy = {"--web-host", kSiteName, "--trusted-proxy",
                                                  "127.0.0.1"};

// The README's indented block that holds the nginx configuration (the one
// with proxy_pass), without its indent.
std::string ReadmeNginxBlock() {
  std::ifstream readme(std::string(ZIQ_SOURCE_DIR) + "/README.md");
  std::string line, block, found;
  auto finish = [&] {
    if (found.empty() && block.find("proxy_pass") != std::string::npos) found = block;
    block.clear();
  };
  while (std::getline(readme, line)) {
    if (line.rfind("    ", 0) == 0) {
      block += line.substr(4) + "\n";
    } else if (line.empty() && !block.empty()) {
      block += "\n";
    } else {
      finish();
    }
  }
  finish();
  return found;
}

// Replaces the one place where the README's block says `from`; false when it
// does not say it exactly once.
bool ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// nginx in the foreground with a prefix, configuration and logs of its own
// in the certificate's folder, stopped with the object.
class Nginx {
 public:
  Nginx(const TestCertificate& certificate, const std::string& site, int port)
      : prefix_(certificate.Dir() + "/nginx"), port_(port) {
    std::filesystem::create_directories(prefix_);
    std::ofstream conf(prefix_ + "/nginx.conf");
    conf << "daemon off;\n"
         << "worker_processes 1;\n"
         << "pid " << prefix_ << "/nginx.pid;\n"
         << "error_log " << prefix_ << "/error.log;\n"
         << (getuid() == 0 ? "user root;\n" : "")  // the workers read this folder
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  access_log " << prefix_ << "/access.log;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << temp << "_temp_path " << prefix_ << "/" << temp << ";\n";
    }
    conf << site << "}\n";
    conf.close();
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      EndWithTestProgram(parent, SIGTERM);  // nginx's master then stops its workers
      execl("/usr/sbin/nginx", "nginx", "-p", (prefix_ + "/").c_str(), "-c",
            (prefix_ + "/nginx.conf").c_str(), "-e", (prefix_ + "/error.log").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!listening_ && Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      int fd = ConnectLoopback(port_);
      listening_ = fd >= 0;
      if (fd >= 0) close(fd);
      if (!listening_) usleep(50000);
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool Listening() const { return listening_; }
  std::string ErrorLog() const {
    std::ifstream log(prefix_ + "/error.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
  }

 private:
  std::string prefix_;
  int port_;
  pid_t pid_ = -1;
  bool listening_ = false;
};

// The README's nginx block for a proxy on port, with the test's certificate,
// in front of the host's web port; empty (a failure of the test) when the
// README's block does not say each thing it replaces exactly once.
std::string SiteForTheTest(const TestCertificate& certificate, int port, int webPort) {
  std::string site = ReadmeNginxBlock();
  if (site.empty()) {
    ADD_FAILURE() << "the README has no nginx block with proxy_pass";
    return "";
  }
  const bool replaced =
      ReplaceOnce(site, kReadmeListen, "listen 127.0.0.1:" + std::to_string(port) + " ssl;") &&
      ReplaceOnce(site, kReadmeCertificate, certificate.Certificate()) &&
      ReplaceOnce(site, kReadmeKey, certificate.Key()) &&
      ReplaceOnce(site, kReadmeUpstream, "http://127.0.0.1:" + std::to_string(webPort) + ";");
  if (!replaced) {
    ADD_FAILURE() << "the README's block no longer says each line the test replaces once:\n" << site;
    return "";
  }
  return site;
}

// A host started with the README's options for it, behind nginx run with
// the README's block on a port of its own, with a certificate for the
// README's name.
struct BehindNginx {
  BehindNginx(int nodes, const char* charset)
      : bbs({"--nodes", std::to_string(nodes)}), host(bbs, true, charset, kBehindTheProxy) {
    if (!certificate.Made() || host.WebPort() == 0) return;
    const std::string site = SiteForTheTest(certificate, port, host.WebPort());
    if (!site.empty()) nginx.emplace(certificate, site, port);
  }
  // What of it is missing; empty when nginx listens in front of the host.
  std::string Fault() const {
    if (!certificate.Made()) return "no test certificate";
    if (host.WebPort() == 0) return "the host does not listen for browsers";
    if (!nginx) return "no nginx configuration from the README";
    return nginx->Listening() ? "" : "nginx does not listen:\n" + nginx->ErrorLog();
  }

  TestCertificate certificate{{kSiteName}};
  TestBbs bbs;
  ServeProcess host;
  const int port = FreePort();
  std::optional<Nginx> nginx;
};

TEST(HostingWebProxy, ChromiumChatsThroughNginxOverHttpsWithATelnetCaller) {
  BehindNginx proxy(4, "cp437");
  ASSERT_EQ(proxy.Fault(), "");
  ServeProcess& host = proxy.host;
  Nginx& nginx = *proxy.nginx;
  const int port = proxy.port;

  Browser page({.acceptTestCertificates = true, .loopbackNames = {kSiteName}});
  ASSERT_TRUE(page.Ready());
  const std::string url = std::string("https://") + kSiteName + ":" + std::to_string(port) + "/";
  page.Open(url);
  ASSERT_TRUE(page.WaitFor("Your name:")) << nginx.ErrorLog();
  EXPECT_EQ(page.Run("return location.href;"), url);
  page.Type("alice" + kKeyEnter);
  ASSERT_TRUE(page.WaitFor("You're in the MAIN channel."));
  EXPECT_TRUE(host.WaitLog("connect web 127.0.0.1 via 127.0.0.1:"));  // the browser's, the proxy's

  auto bob = Call(host, "bob\r\n");
  EXPECT_TRUE(page.WaitFor("BOB just joined this channel!"));
  page.Type("Hello through the proxy" + kKeyEnter);
  EXPECT_TRUE(bob->WaitFor("ALICE: Hello through the proxy"));
  bob->Type("caf\x82 \xDA\xC4\xBF\r\n");
  EXPECT_TRUE(page.WaitFor("BOB: café ┌─┐"));

  // A foreign name sent through the proxy is refused by the host all the same.
  TlsClient foreign(port);
  ASSERT_TRUE(foreign.Ready());
  foreign.Send("GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_TRUE(foreign.WaitFor("403"));
  EXPECT_EQ(foreign.Received().find("Ziqtalk"), std::string::npos);

  page.Open("about:blank");
  EXPECT_TRUE(bob->WaitFor("ALICE just left teleconference!"));
  EXPECT_TRUE(WaitNodeFree(proxy.bbs, 1));
}

// Behind the proxy each web caller has the address the proxy names, for the
// limit per address (four) and the log: a fifth caller from one address is
// refused while one from another gets in. What a caller says of itself in
// X-Forwarded-For buys nothing, through the proxy (its entry comes before
// the proxy's own) or straight to the host (the header counts only from the
// proxy's address).
TEST(HostingWebProxy, EachCallerThroughNginxIsCountedByTheAddressItCameFrom) {
  BehindNginx proxy(12, "utf8");
  ASSERT_EQ(proxy.Fault(), "");
  ServeProcess& host = proxy.host;
  Nginx& nginx = *proxy.nginx;
  const int port = proxy.port;

  const std::string proxied = std::string(kSiteName) + ":" + std::to_string(port);
  auto through = [&](const char* source, const std::string& says = "") {
    auto client = std::make_unique<TlsClient>(port, source);
    client->Send(UpgradeRequest(proxied, "https://" + proxied, says));
    return client;
  };
  std::vector<std::unique_ptr<TlsClient>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(through("127.0.0.2"));
    ASSERT_TRUE(callers.back()->WaitFor("Your name:")) << i << nginx.ErrorLog();
  }
  EXPECT_TRUE(host.WaitLog("connect web 127.0.0.2 via 127.0.0.1:"));
  auto fifth = through("127.0.0.2", "X-Forwarded-For: 198.51.100.1\r\n");
  EXPECT_TRUE(fifth->WaitFor("already 4 connections from your address"));
  EXPECT_TRUE(fifth->WaitClosed());
  EXPECT_TRUE(host.WaitLog(": 4 connections from 127.0.0.2 already"));
  EXPECT_TRUE(host.WaitLog("refused web 127.0.0.2 via 127.0.0.1:"));
  auto other = through("127.0.0.3");
  EXPECT_TRUE(other->WaitFor("Your name:"));
  EXPECT_TRUE(host.WaitLog("connect web 127.0.0.3 via 127.0.0.1:"));

  const std::string direct = "127.0.0.1:" + std::to_string(host.WebPort());
  std::vector<std::unique_ptr<RawClient>> forgers;
  for (int i = 1; i <= 5; ++i) {
    forgers.push_back(std::make_unique<RawClient>(host.WebPort(), "127.0.0.4"));
    forgers.back()->Send(UpgradeRequest(direct, "http://" + direct,
                                        "X-Forwarded-For: 198.51.100." + std::to_string(i) + "\r\n"));
    if (i < 5) {
      EXPECT_TRUE(forgers.back()->WaitFor("Your name:")) << i;
    }
  }
  EXPECT_TRUE(forgers.back()->WaitFor("already 4 connections from your address"));
  EXPECT_TRUE(host.WaitLog("refused web 127.0.0.4:"));
  EXPECT_TRUE(host.WaitLog(": 4 connections from 127.0.0.4 already"));
  host.ReadLog();
  EXPECT_EQ(host.Log().find("198.51.100."), std::string::npos) << host.Log();
}

}  // namespace
}  // namespace ziq::test
