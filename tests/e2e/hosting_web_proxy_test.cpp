// The web page behind a TLS reverse proxy: Debian's nginx, run on loopback
// with the configuration the README gives (taken from the README itself) and
// a certificate made for the test, in front of `ziqhost serve --web`;
// chromium chats through it over https and wss with a telnet caller.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/e2e/tls_test_files.h"
#include "tests/e2e/web_browser.h"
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

TEST(HostingWebProxy, ChromiumChatsThroughNginxOverHttpsWithATelnetCaller) {
  std::string site = ReadmeNginxBlock();
  ASSERT_FALSE(site.empty()) << "the README has no nginx block with proxy_pass";
  TestCertificate certificate({kSiteName});
  ASSERT_TRUE(certificate.Made());
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, true, "cp437", {"--web-host", kSiteName});
  ASSERT_NE(host.WebPort(), 0);
  const int port = FreePort();
  ASSERT_TRUE(ReplaceOnce(site, kReadmeListen, "listen 127.0.0.1:" + std::to_string(port) + " ssl;"))
      << site;
  ASSERT_TRUE(ReplaceOnce(site, kReadmeCertificate, certificate.Certificate())) << site;
  ASSERT_TRUE(ReplaceOnce(site, kReadmeKey, certificate.Key())) << site;
  ASSERT_TRUE(ReplaceOnce(site, kReadmeUpstream,
                          "http://127.0.0.1:" + std::to_string(host.WebPort()) + ";"))
      << site;
  Nginx nginx(certificate, site, port);
  ASSERT_TRUE(nginx.Listening()) << nginx.ErrorLog();

  Browser page({.acceptTestCertificates = true, .loopbackNames = {kSiteName}});
  ASSERT_TRUE(page.Ready());
  const std::string url = std::string("https://") + kSiteName + ":" + std::to_string(port) + "/";
  page.Open(url);
  ASSERT_TRUE(page.WaitFor("Your name:")) << nginx.ErrorLog();
  EXPECT_EQ(page.Run("return location.href;"), url);
  page.Type("alice" + kKeyEnter);
  ASSERT_TRUE(page.WaitFor("You're in the MAIN channel."));
  EXPECT_TRUE(host.WaitLog("connect web 127.0.0.1:"));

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
  EXPECT_TRUE(WaitNodeFree(bbs, 1));
}

}  // namespace
}  // namespace ziq::test
