#include "hosting/forwarded_for.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ziq {
namespace {

TEST(ForwardedFor, AddressesTakeOneFormAndAnythingElseIsNone) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: no address
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"[::1]", "::1"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"[::ffff:192.0.2.7]", "192.0.2.7"},
      {"", nullptr},
      {"localhost", nullptr},
      {"127.0.0.1:8080", nullptr},
      {"127.1", nullptr},
      {"192.0.2.7 ", nullptr},
      {"[::1", nullptr},
      {"unknown", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = CanonicalAddress(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(got) << c.text << " gave " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("(none)"), c.canonical) << c.text;
    }
  }
}

// Only a trusted proxy's word is taken, and of it only the last entry, the
// one the proxy wrote itself.
TEST(ForwardedFor, TheCallerIsTheLastAddressATrustedProxyNames) {
  const std::vector<std::string> trusted = {"127.0.0.1", "2001:db8::5"};
  const Peer proxy{"127.0.0.1", "127.0.0.1:40312"};
  const Peer proxy6{"2001:db8::5", "[2001:db8::5]:40312"};
  const Peer mappedProxy{"::ffff:127.0.0.1", "[::ffff:127.0.0.1]:40312"};
  const Peer stranger{"192.0.2.9", "192.0.2.9:5555"};
  struct Case {
    Peer peer;
    const char* header;
    const char* address;
    const char* text;
  };
  const std::vector<Case> cases = {
      {proxy, "203.0.113.5", "203.0.113.5", "203.0.113.5 via 127.0.0.1:40312"},
      {proxy, "10.9.9.9, 203.0.113.5", "203.0.113.5", "203.0.113.5 via 127.0.0.1:40312"},
      {proxy, "10.9.9.9,203.0.113.5 ", "203.0.113.5", "203.0.113.5 via 127.0.0.1:40312"},
      {proxy, "203.0.113.5, 10.9.9.9", "10.9.9.9", "10.9.9.9 via 127.0.0.1:40312"},
      {proxy, "2001:DB8::77", "2001:db8::77", "2001:db8::77 via 127.0.0.1:40312"},
      {proxy6, "203.0.113.5", "203.0.113.5", "203.0.113.5 via [2001:db8::5]:40312"},
      {mappedProxy, "203.0.113.5", "203.0.113.5", "203.0.113.5 via [::ffff:127.0.0.1]:40312"},
      // No address where the proxy's own entry belongs: the proxy is the caller.
      {proxy, "", "127.0.0.1", "127.0.0.1:40312"},
      {proxy, "203.0.113.5, unknown", "127.0.0.1", "127.0.0.1:40312"},
      {proxy, "203.0.113.5,", "127.0.0.1", "127.0.0.1:40312"},
      {proxy, "203.0.113.5:4711", "127.0.0.1", "127.0.0.1:40312"},
      // From anybody else the header is the caller's own word.
      {stranger, "203.0.113.5", "192.0.2.9", "192.0.2.9:5555"},
      {stranger, "127.0.0.1", "192.0.2.9", "192.0.2.9:5555"},
  };
  for (const Case& c : cases) {
    Peer caller = ForwardedPeer(c.peer, trusted, c.header);
    EXPECT_EQ(caller.address, c.address) << c.peer.text << " said " << c.header;
    EXPECT_EQ(caller.text, c.text) << c.peer.text << " said " << c.header;
  }
  EXPECT_EQ(ForwardedPeer(proxy, {}, "203.0.113.5").text, "127.0.0.1:40312");
}

}  // namespace
}  // namespace ziq
