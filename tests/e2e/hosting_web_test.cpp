// Web callers in a real browser: headless chromium opens the page of
// `ziqhost serve --web`, types into its terminal and reads what the terminal
// shows, while telnet callers talk to the same host.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/e2e/web_browser.h"

namespace ziq::test {
namespace {

std::string PageOf(const ServeProcess& host) {
  return "http://127.0.0.1:" + std::to_string(host.WebPort()) + "/";
}

TEST(HostingWeb, AWebCallerAndATelnetCallerTalkAndClosingThePageFreesTheNode) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, true, "cp437");  // the telnet caller's door speaks CP437
  ASSERT_NE(host.WebPort(), 0);
  Browser page;
  ASSERT_TRUE(page.Ready());
  page.Open(PageOf(host));
  ASSERT_TRUE(page.WaitFor("Your name:"));
  EXPECT_TRUE(page.WaitFor("node 1"));
  page.Type("Alicx" + kKeyBackspace + "e" + kKeyEnter);
  ASSERT_TRUE(page.WaitFor("You're in the MAIN channel."));
  EXPECT_TRUE(host.WaitLog("connect web 127.0.0.1:"));
  EXPECT_EQ(ReadNodeRecord(bbs, 1).UserName(), "ALICE");

  auto bob = Call(host, "bob\r\n");
  EXPECT_TRUE(bob->WaitFor("ALICE, is here with you."));
  EXPECT_TRUE(page.WaitFor("BOB just joined this channel!"));

  page.Type("Hello Bob" + kKeyEnter);
  EXPECT_TRUE(bob->WaitFor("ALICE: Hello Bob"));
  // CP437 line drawing and accented letters as a BBS terminal sends them.
  bob->Type("Hi \xDA\xC4\xBF caf\x82 \x84\x94\x81 \xB3\r\n");
  EXPECT_TRUE(page.WaitFor("BOB: Hi ┌─┐ café äöü │"));

  page.Open("about:blank");
  EXPECT_TRUE(bob->WaitFor("ALICE just left teleconference!"));
  EXPECT_TRUE(WaitNodeFree(bbs, 1));
  EXPECT_TRUE(host.WaitLog("disconnect web"));
  EXPECT_TRUE(WaitChildCount(host.Pid(), 1));  // Bob's door only
}

// Accented letters and line drawing typed in one page reach another page
// whole, through both doors and the spool between them.
TEST(HostingWeb, CharactersTypedInOnePageShowInAnother) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, true);
  Browser first, second;
  ASSERT_TRUE(first.Ready() && second.Ready());
  first.Open(PageOf(host));
  ASSERT_TRUE(first.WaitFor("Your name:"));
  first.Type("erin" + kKeyEnter);
  ASSERT_TRUE(first.WaitFor("You're in the MAIN channel."));
  second.Open(PageOf(host));
  ASSERT_TRUE(second.WaitFor("Your name:"));
  second.Type("frank" + kKeyEnter);
  ASSERT_TRUE(first.WaitFor("FRANK just joined this channel!"));
  first.Type("Ça va? café ┌─┐ ½" + kKeyEnter);
  EXPECT_TRUE(second.WaitFor("ERIN: Ça va? café ┌─┐ ½"));
}

TEST(HostingWeb, AFifthCallerOnFourNodesIsRefusedInThePage) {
  TestBbs bbs({"--nodes", "4"});
  ServeProcess host(bbs, true, "utf8", kEveryAddress);
  std::vector<std::unique_ptr<TelnetClient>> callers;
  for (int n = 1; n <= 4; ++n) {
    callers.push_back(std::make_unique<TelnetClient>(host.Port()));
    EXPECT_TRUE(callers.back()->WaitFor("node " + std::to_string(n)));
  }
  Browser page;
  ASSERT_TRUE(page.Ready());
  page.Open(PageOf(host));
  // The refusal in the host's words, in the terminal and in the page's own line.
  const std::string busy = "Sorry, all 4 lines are busy. Please call again later.";
  EXPECT_TRUE(page.WaitFor(busy));
  EXPECT_TRUE(page.WaitStatus(busy));
  EXPECT_TRUE(page.Visible("#again"));
  EXPECT_TRUE(host.WaitLog("refused web"));

  // Once a line is free, the button calls again and gets it.
  callers[2].reset();
  EXPECT_TRUE(host.WaitLog("disconnect telnet"));
  ASSERT_TRUE(page.Click("#again"));
  EXPECT_TRUE(page.WaitFor("node 3"));
  EXPECT_FALSE(page.Visible("#again"));
}

// A caller in the door, and one at the name prompt whom the host lets go at
// once: the host's last words reach the page either way.
TEST(HostingWeb, StoppingTheHostHangsUpTheWebCaller) {
  for (bool seated : {true, false}) {
    SCOPED_TRACE(seated ? "in the door" : "at the name prompt");
    TestBbs bbs({"--nodes", "2"});
    ServeProcess host(bbs, true);
    Browser page;
    ASSERT_TRUE(page.Ready());
    page.Open(PageOf(host));
    ASSERT_TRUE(page.WaitFor("Your name:"));
    if (seated) {
      page.Type("dave" + kKeyEnter);
      ASSERT_TRUE(page.WaitFor("You're in the MAIN channel."));
    }
    EXPECT_EQ(host.Stop(), 0);
    EXPECT_TRUE(page.WaitFor("shutting down"));
    EXPECT_TRUE(page.WaitStatus("The connection was lost."));
    EXPECT_TRUE(page.Visible("#again"));
    EXPECT_TRUE(WaitNodeFree(bbs, 1, 1000));
  }
}

}  // namespace
}  // namespace ziq::test
