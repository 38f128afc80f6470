// The web side serves only requests whose Host names this host: the address,
// localhost, or a name given with --web-host. A foreign site whose name is
// made to point at the host (DNS rebinding) gets 403 for the page and for the
// WebSocket, in a real browser as with hand-made requests.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/web_browser.h"

namespace ziq::test {
namespace {

std::string Request(const std::string& path, const std::string& host,
                    const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") +
         extra + "\r\n";
}

std::string Upgrade(const std::string& host, const std::string& origin) {
  return Request("/ws", host,
                 "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: ziqtalk\r\n"
                 "Origin: " + origin + "\r\n");
}

TEST(HostingWebHostCheck, OnlyRequestsForThisHostsNamesAreServed) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true, "utf8",
                    {"--web-host", "bbs.example.org", "--web-host", "chat.example.org:8443"});
  ASSERT_NE(host.WebPort(), 0);
  const std::string port = std::to_string(host.WebPort());
  struct Case {
    std::string host;
    bool served;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, true},
      {"127.0.0.1", true},
      {"localhost:" + port, true},
      {"bbs.example.org:" + port, true},
      {"BBS.example.org", true},
      {"chat.example.org:8443", true},
      {"chat.example.org:" + port, false},
      {"evil.example:" + port, false},
      {"bbs.example.org.evil.example:" + port, false},
      {"127.0.0.2:" + port, false},
      {"", false},
  };
  for (const Case& c : cases) {
    RawClient page(host.WebPort());
    page.Send(Request("/", c.host));
    if (c.served) {
      EXPECT_TRUE(page.WaitFor("<title>Ziqtalk teleconference</title>")) << c.host << ": " << page.Received();
    } else {
      EXPECT_TRUE(page.WaitFor("HTTP/1.1 403")) << c.host << ": " << page.Received();
      EXPECT_EQ(page.Received().find("Ziqtalk"), std::string::npos) << c.host;
    }
    // The WebSocket, with the Origin of a page from that same Host.
    RawClient socket(host.WebPort());
    socket.Send(Upgrade(c.host, "http://" + c.host));
    if (c.served) {
      EXPECT_TRUE(socket.WaitFor("101 Switching Protocols")) << c.host;
      EXPECT_TRUE(socket.WaitFor("Your name:")) << c.host;
    } else {
      EXPECT_TRUE(socket.WaitFor("403")) << c.host << ": " << socket.Received();
      EXPECT_EQ(socket.Received().find("101"), std::string::npos) << c.host;
    }
  }
  EXPECT_TRUE(host.WaitLog("refused web 127.0.0.1:"));
  EXPECT_TRUE(host.WaitLog("Host \"evil.example:" + port + "\""));
  EXPECT_TRUE(host.WaitLog("Host \"\""));
}

// The rebinding attack as a browser makes it: a page of a foreign site
// whose name now points at the host, and that page's WebSocket to it.
TEST(HostingWebHostCheck, AForeignSiteWhoseNamePointsHereGetsNeitherThePageNorTheSocket) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true, "utf8", {"--web-host", "bbs.example.org"});
  ASSERT_NE(host.WebPort(), 0);
  const std::string port = std::to_string(host.WebPort());
  Browser browser({.acceptTestCertificates = false,
                   .loopbackNames = {"evil.example", "bbs.example.org"}});
  ASSERT_TRUE(browser.Ready());

  browser.Open("http://evil.example:" + port + "/");
  EXPECT_TRUE(host.WaitLog("Host \"evil.example:" + port + "\" is not a name of this host"));
  EXPECT_EQ(browser.Run("return document.title;"), "");
  EXPECT_EQ(browser.Run("return document.body.innerText;").find("Ziqtalk"), std::string::npos);
  // The attacker's script in that page calls in on the visitor's behalf.
  const std::string open =
      "return new Promise(done => {"
      "  const s = new WebSocket('ws://' + location.host + '/ws', 'ziqtalk');"
      "  s.onopen = () => done('open');"
      "  s.onclose = () => done('refused');"
      "});";
  EXPECT_EQ(browser.Run(open), "refused");
  EXPECT_EQ(host.Log().find("connect web"), std::string::npos) << host.Log();

  // The name the sysop gave is served, page and WebSocket.
  browser.Open("http://bbs.example.org:" + port + "/");
  EXPECT_TRUE(browser.WaitFor("Your name:"));
  EXPECT_TRUE(host.WaitLog("connect web 127.0.0.1:"));
}

}  // namespace
}  // namespace ziq::test
