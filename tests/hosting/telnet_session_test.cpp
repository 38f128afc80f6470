// What the telnet side makes of a caller's line ends: a lone LF is Enter
// (the CR a terminal sends), CR LF and CR NUL stay as the door knows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosting/telnet_session.h"

namespace ziq {
namespace {

TEST(TelnetSession, ALoneLineFeedIsEnterAndCrLfAndCrNulStayOneEnter) {
  struct Case {
    std::vector<std::string> reads;  // as they arrive, cut anywhere
    std::string keys;
  } cases[] = {
      {{"carol\n"}, "carol\r"},
      {{"carol\r\n"}, "carol\r\n"},
      {{std::string("carol\r\0", 7)}, std::string("carol\r\0", 7)},
      {{"a\r", "\nb\n"}, "a\r\nb\r"},        // CR LF cut between two reads
      {{"\n\n"}, "\r\r"},                   // two empty lines
      {{"x\r\r\n"}, "x\r\r\n"},
      {{"a\n", "\n"}, "a\r\r"},
      {{"l\xff\xf1" "f\n"}, "lf\r"},        // a telnet NOP between is no byte typed
      {{"cr\r\xff\xf1\n"}, "cr\r\n"},       // nor does it part CR from its LF
  };
  for (const Case& c : cases) {
    TelnetSession session;
    for (const std::string& read : c.reads) session.Receive(read);
    EXPECT_EQ(session.keys, c.keys) << testing::PrintToString(c.reads);
  }
}

}  // namespace
}  // namespace ziq
