// The web page over TLS of the host's own (`ziqhost serve --web N --tls-cert
// FILE --tls-key FILE`): chromium chats over https and wss beside a telnet
// caller, plain http on that port is refused, certificates and keys that
// cannot be used stop the start with one line, and clients that do not speak
// TLS are closed while the host goes on serving.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/tls_test_files.h"
#include "tests/e2e/web_browser.h"
#include "tests/e2e/websocket_frames.h"

namespace ziq::test {
namespace {

std::vector<std::string> TlsArgs(const TestCertificate& certificate) {
  return {"--tls-cert", certificate.Certificate(), "--tls-key", certificate.Key()};
}

long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(HostingWebTls, ChromiumChatsOverHttpsWithATelnetCallerAndPlainHttpIsRefused) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.Made());
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, true, "cp437", TlsArgs(certificate));
  ASSERT_NE(host.WebPort(), 0);
  EXPECT_TRUE(host.WaitLog("web page on https://127.0.0.1:"));
  const std::string port = std::to_string(host.WebPort());

  RawClient plain(host.WebPort());
  plain.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
  EXPECT_TRUE(plain.WaitClosed());
  EXPECT_EQ(plain.Received().find("Ziqtalk"), std::string::npos) << plain.Received();

  Browser page({.acceptTestCertificates = true, .loopbackNames = {}});
  ASSERT_TRUE(page.Ready());
  page.Open("https://127.0.0.1:" + port + "/");
  ASSERT_TRUE(page.WaitFor("Your name:"));
  EXPECT_EQ(page.Run("return location.protocol;"), "https:");
  page.Type("alice" + kKeyEnter);
  ASSERT_TRUE(page.WaitFor("You're in the MAIN channel."));
  EXPECT_TRUE(host.WaitLog("connect web 127.0.0.1:"));

  auto bob = Call(host, "bob\r\n");
  EXPECT_TRUE(page.WaitFor("BOB just joined this channel!"));
  page.Type("Hello over TLS" + kKeyEnter);
  EXPECT_TRUE(bob->WaitFor("ALICE: Hello over TLS"));
  bob->Type("caf\x82 \xDA\xC4\xBF\r\n");
  EXPECT_TRUE(page.WaitFor("BOB: café ┌─┐"));

  page.Open("about:blank");
  EXPECT_TRUE(bob->WaitFor("ALICE just left teleconference!"));
  EXPECT_TRUE(WaitNodeFree(bbs, 1));
}

// Inside the host's own TLS every frame a client sends is read before the
// web library takes it, as on a plain connection: a frame without a mask
// closes the socket with 1002 (protocol error), after the handshake or along
// with it, and the callers on the host notice nothing.
TEST(HostingWebTls, AFrameWithoutAMaskInsideTlsClosesTheSocketAsAProtocolError) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.Made());
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, true, "cp437", TlsArgs(certificate));
  ASSERT_NE(host.WebPort(), 0);
  const int port = host.WebPort();
  const std::string site = "127.0.0.1:" + std::to_string(port);
  const std::string upgrade = UpgradeRequest(site, "https://" + site);
  TlsClient alice(port);
  ASSERT_TRUE(alice.Ready());
  alice.Send(upgrade);
  ASSERT_TRUE(alice.WaitFor("101 Switching Protocols") && alice.WaitFor("Your name:"));
  alice.Send(Frame(kText, "kalice\r"));
  ASSERT_TRUE(alice.WaitFor("MAIN channel"));
  auto bob = Call(host, "bob\r\n");

  const std::string name = UnmaskedFrame(kText, "kmallory\r");
  for (bool withTheHandshake : {false, true}) {
    TlsClient client(port);
    ASSERT_TRUE(client.Ready());
    if (withTheHandshake) {
      client.Send(upgrade + name);
    } else {
      client.Send(upgrade);
      ASSERT_TRUE(client.WaitFor("Your name:"));
      client.Send(name);
    }
    EXPECT_TRUE(client.WaitClosed()) << withTheHandshake;
    EXPECT_TRUE(ClosedWith(client.Received(), 1002)) << withTheHandshake;
  }
  alice.Send(Frame(kText, "kStill here\r"));
  EXPECT_TRUE(bob->WaitFor("ALICE: Still here"));
  bob->Type("Fine by me\r\n");
  EXPECT_TRUE(alice.WaitFor("Fine by me"));  // between the door's colour codes
  host.ReadLog();
  EXPECT_EQ(host.Log().find("MALLORY"), std::string::npos) << host.Log();
}

// `ziqhost serve` as the sysop starts it; its exit code, standard output and
// standard error.
struct StartResult {
  int code = -1;
  std::string out, err;
};
StartResult StartServe(const TestBbs& bbs, const std::vector<std::string>& more) {
  char outName[] = "/tmp/ziq-serve-outXXXXXX", errName[] = "/tmp/ziq-serve-errXXXXXX";
  int out = mkstemp(outName), err = mkstemp(errName);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    EndWithTestProgram(parent);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<std::string> args = {std::string(ZIQ_BUILD_DIR) + "/ziqhost", "serve", bbs.Dir(),
                                     "--port", "0", "--web", "0"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  StartResult run;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() >= deadline) {  // it started after all: stop it
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(20000);
  }
  run.code = ExitCode(status);
  std::ifstream o(outName), e(errName);
  run.out.assign(std::istreambuf_iterator<char>(o), {});
  run.err.assign(std::istreambuf_iterator<char>(e), {});
  close(out);
  close(err);
  unlink(outName);
  unlink(errName);
  return run;
}

TEST(HostingWebTls, ACertificateOrKeyThatCannotBeUsedStopsTheStartWithOneLine) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.Made());
  ASSERT_TRUE(certificate.Make("other.pem", "other.key", "/CN=other"));
  const std::string dir = certificate.Dir(), cert = certificate.Certificate(),
                    key = certificate.Key();
  {
    std::ofstream(dir + "/garbage.pem") << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n";
  }
  ASSERT_TRUE(RunQuietly({"openssl", "pkey", "-in", key, "-aes256", "-passout", "pass:secret",
                          "-out", dir + "/locked.key"}));
  ASSERT_EQ(mkfifo((dir + "/fifo.pem").c_str(), 0600), 0);
  TestBbs bbs({"--nodes", "2"});
  struct Case {
    std::string cert, key, says;
  };
  const std::vector<Case> cases = {
      {dir + "/missing.pem", key, "cannot read the certificate " + dir + "/missing.pem: No such"},
      {cert, dir + "/missing.key", "cannot read the key " + dir + "/missing.key: No such"},
      {dir, key, "the certificate " + dir + " is not a plain file"},
      {dir + "/fifo.pem", key, "the certificate " + dir + "/fifo.pem is not a plain file"},
      {cert, dir + "/fifo.pem", "the key " + dir + "/fifo.pem is not a plain file"},
      {dir + "/garbage.pem", key, "holds no PEM certificate"},
      {key, key, "the certificate " + key + " holds no PEM certificate"},
      {cert, cert, "the key " + cert + " holds no unencrypted PEM private key"},
      {cert, dir + "/locked.key", "holds no unencrypted PEM private key"},
      {cert, dir + "/other.key", "the key " + dir + "/other.key does not belong to the certificate"},
      {dir + "/other.pem", key, "does not belong to the certificate " + dir + "/other.pem"},
  };
  for (const Case& c : cases) {
    StartResult run = StartServe(bbs, {"--tls-cert", c.cert, "--tls-key", c.key});
    EXPECT_EQ(run.code, 2) << c.says;
    EXPECT_EQ(run.err.rfind("ziqhost serve: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out.find("listening"), std::string::npos) << run.out;
  }
  // The matching pair starts (a mismatched one above did not only for the
  // pairing).
  ServeProcess host(bbs, true, "utf8", {"--tls-cert", dir + "/other.pem", "--tls-key",
                                        dir + "/other.key"});
  EXPECT_NE(host.WebPort(), 0);
}

// Freed memory that the address sanitizer holds back for a while counts as
// resident, so a sanitized host is allowed more.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kAllowedGrowthKb = 64 * 1024;
#else
constexpr long kAllowedGrowthKb = 16 * 1024;
#endif

TEST(HostingWebTls, ClientsThatSpeakNoTlsOrNoHttpAreClosedAndTheHostServesOn) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.Made());
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true, "utf8", TlsArgs(certificate));
  ASSERT_NE(host.WebPort(), 0);
  const int port = host.WebPort();
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  long before = ResidentKilobytes(host.Pid());

  // Plain text, a request or a megabyte of it, on the TLS port.
  for (const std::string& bytes :
       {get, get + std::string(1 << 20, 'x'), std::string(1 << 20, '\0'),
        std::string("\x16\x03\x01\xff\xff") + std::string(70000, 'A')}) {
    RawClient client(port);
    client.Send(bytes);
    EXPECT_TRUE(client.WaitClosed()) << bytes.substr(0, 20);
    EXPECT_EQ(client.Received().find("Ziqtalk"), std::string::npos);
  }
  // Inside TLS, text that is not HTTP.
  for (const std::string& bytes :
       {std::string("hello there\r\n\r\n"), std::string(1 << 20, 'y'),
        "GET / HTTP/1.1\r\nX-Long: " + std::string(100000, 'b') + "\r\n\r\n"}) {
    TlsClient client(port);
    ASSERT_TRUE(client.Ready());
    client.Send(bytes);
    EXPECT_TRUE(client.WaitClosed()) << bytes.substr(0, 20);
    EXPECT_EQ(client.Received().find("200 OK"), std::string::npos);
  }
  // A client that starts no handshake at all is dropped in time.
  RawClient silent(port);
  EXPECT_TRUE(silent.WaitClosed(60000));

  TlsClient page(port);
  ASSERT_TRUE(page.Ready());
  page.Send(get);
  EXPECT_TRUE(page.WaitFor("<title>Ziqtalk teleconference</title>"));
  long after = ResidentKilobytes(host.Pid());
  EXPECT_LT(after - before, kAllowedGrowthKb) << "before " << before << " kB, after " << after
                                              << " kB";
}

}  // namespace
}  // namespace ziq::test
