/*
 * Two tables drive the host name code: one feeds texts to ParseWebHostName and compares the name
 * and port it yields, the other asks HostIsOurs whether a Host value names this host. The second
 * also needs the address the connection came in on, so At turns each row's text into a socket
 * address first. Its given names are written straight as WebHostName values, so neither test leans
 * on the other.
 */
#include "hosting/web_host_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ziq {
namespace {

// Room for an address of either family; a length of 0 means none was filled in.
struct Local {
  sockaddr_storage address{};
  socklen_t length = 0;
};

Local At(const std::string& text) {
  Local l;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&l.address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&l.address);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(8080);
    l.length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(8080);
    l.length = sizeof(sockaddr_in6);
  }
  return l;
}

TEST(WebHostNames, NamesGivenWithWebHostAreParsedWithAndWithoutAPort) {
  struct Case {
    const char* text;
    bool valid;
    // Compared only in valid rows; refused rows just fill the place.
    const char* name;
    // 0 stands for no port in the text, and a written ":0" is refused, so the two cannot be
    // confused.
    int port;
  };
  // Letter case is kept and brackets are dropped: "[2001:db8::1]:8080" gives 2001:db8::1 and 8080.
  // A bare IPv6 address is refused.
  const std::vector<Case> cases = {
      {"bbs.example.org", true, "bbs.example.org", 0},
      {"BBS.Example.ORG:443", true, "BBS.Example.ORG", 443},
      {"chat-1.example.org:8443", true, "chat-1.example.org", 8443},
      {"192.0.2.7", true, "192.0.2.7", 0},
      {"[2001:db8::1]", true, "2001:db8::1", 0},
      {"[2001:db8::1]:8080", true, "2001:db8::1", 8080},
      {"", false, "", 0},
      {":443", false, "", 0},
      {"bbs.example.org:", false, "", 0},
      {"bbs.example.org:0", false, "", 0},
      {"bbs.example.org:65536", false, "", 0},
      {"bbs.example.org:99999999999", false, "", 0},
      {"bbs.example.org:44x", false, "", 0},
      {"bbs.example.org:1:2", false, "", 0},
      {"2001:db8::1", false, "", 0},
      {"[2001:db8::1", false, "", 0},
      {"[2001:db8::1]x", false, "", 0},
      {"[]:80", false, "", 0},
      {"[bbs.example.org]", false, "", 0},
      {"bbs example.org", false, "", 0},
      {"bbs.example.org/ws", false, "", 0},
      {"user@bbs.example.org", false, "", 0},
      {"bbs.example.org\r\nX: y", false, "", 0},
  };
  for (const Case& c : cases) {
    std::optional<WebHostName> parsed = ParseWebHostName(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    // Past the assertion, an empty result is a refusal the row expects.
    if (!parsed) continue;
    EXPECT_EQ(parsed->name, c.name) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
  }
}

TEST(WebHostNames, OnlyTheConnectionsAddressLocalhostAndGivenNamesAreThisHost) {
  // Port 0 admits any port, 8443 must be written in the Host, and 443 also matches a Host without
  // a port. The IPv6 name has no brackets, as the parser returns it.
  const std::vector<WebHostName> given = {{"bbs.example.org", 0}, {"chat.example.org", 8443},
                                          {"secure.example.org", 443}, {"2001:db8::7", 0}};
  struct Case {
    const char* host;
    const char* local;  // the address the connection came in on
    bool ours;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:8080", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1:1", "127.0.0.1", true},
      {"localhost:8080", "127.0.0.1", true},
      {"LocalHost", "192.0.2.7", true},
      {"192.0.2.7:8080", "192.0.2.7", true},  // a wildcard listener reached at this address
      {"192.0.2.8:8080", "192.0.2.7", false},
      {"127.0.0.1:8080", "192.0.2.7", false},
      {"0.0.0.0:8080", "127.0.0.1", false},
      {"[::1]:8080", "::1", true},
      {"[::1]:8080", "127.0.0.1", false},
      {"127.0.0.1:8080", "::ffff:127.0.0.1", true},  // IPv4 on a dual-stack listener
      {"[::ffff:127.0.0.1]:8080", "127.0.0.1", true},
      {"[2001:DB8::7]", "::1", true},
      {"bbs.example.org", "127.0.0.1", true},
      {"BBS.EXAMPLE.ORG:8080", "127.0.0.1", true},
      {"chat.example.org:8443", "127.0.0.1", true},
      {"chat.example.org:8444", "127.0.0.1", false},
      {"chat.example.org", "127.0.0.1", false},
      {"secure.example.org", "127.0.0.1", true},  // the browser leaves 443 out
      {"secure.example.org:443", "127.0.0.1", true},
      {"secure.example.org:8443", "127.0.0.1", false},
      // Foreign names, as a page of another site made to point here sends them.
      {"evil.example", "127.0.0.1", false},
      {"evil.example:8080", "127.0.0.1", false},
      {"bbs.example.org.evil.example", "127.0.0.1", false},
      {"localhost.evil.example", "127.0.0.1", false},
      {"127.0.0.1.evil.example:8080", "127.0.0.1", false},
      {"bbs.example.org.", "127.0.0.1", false},
      {"", "127.0.0.1", false},
      {"127.0.0.1:8080 ", "127.0.0.1", false},
      {"127.0.0.1:8080@evil.example", "127.0.0.1", false},
      {"localhost:", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    Local local = At(c.local);
    // Stops at a mistyped address in the table before HostIsOurs is given one with no family.
    ASSERT_NE(local.length, 0u) << c.local;
    EXPECT_EQ(HostIsOurs(c.host, reinterpret_cast<const sockaddr*>(&local.address), local.length,
                         given),
              c.ours)
        << "Host \"" << c.host << "\" on " << c.local;
  }
}

}  // namespace
}  // namespace ziq
