#include "commands/ignore.h"

#include <gtest/gtest.h>

#include "tests/commands/social_door.h"

namespace ziq {
namespace {

struct IgnoreCase {
  const char* line;
  bool ignored;
};

TEST(IsIgnoredLine, ComparesTheNameFieldExactly) {
  test::SocialDoor sd;
  Door& d = sd.d;
  d.ignoreList = {"BOB", "CAROL"};
  const IgnoreCase cases[] = {
      {"\\lcBOB\\gy:\\cy hello\\cr", true},
      {"\\lcBOBBY\\gy:\\cy hello\\cr", true},  // BOB hides BOBBY
      {"\\whCAROL\\lg just joined this channel!\\cr", true},
      {"\\whCAROL", true},                      // exactly long enough
      {"\\whCARO", false},                      // too short to hold the entry
      {"\\wh", false},
      {"", false},
      {"\\lcbob\\gy:\\cy hello\\cr", false},   // case matters
      {"\\lcALICE\\gy:\\cy BOB said\\cr", false},
      {"BOB at the start", false},              // not where the name stands
      {"\\lc BOB", false},
      {"\\yeCAROL is requesting to chat with you.\\cr", true},
  };
  for (const IgnoreCase& c : cases) {
    EXPECT_EQ(IsIgnoredLine(d, c.line), c.ignored) << "line: " << c.line;
  }
}

TEST(IsIgnoredLine, EmptyListFiltersNothing) {
  test::SocialDoor sd;
  Door& d = sd.d;
  EXPECT_FALSE(IsIgnoredLine(d, "\\lcBOB\\gy:\\cy hello\\cr"));
}

}  // namespace
}  // namespace ziq
