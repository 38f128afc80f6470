#include "commands/action_words.h"

#include <gtest/gtest.h>

#include "tests/commands/social_door.h"

namespace ziq {
namespace {

struct ExpandCase {
  const char* text;
  const char* expected;
};

TEST(ExpandActionText, PlaceholdersInEitherCase) {
  test::SocialDoor sd;
  Door& d = sd.d;
  d.ownName = "ALICE";
  const ExpandCase cases[] = {
      {"\\wh%U hugs %N\\cr", "\\whALICE hugs BOB\\cr"},
      {"%u waves at %n", "ALICE waves at BOB"},
      {"%N%N%U", "BOBBOBALICE"},
      {"100%%N", "100%BOB"},        // the first percent sign is copied
      {"50%", "50%"},               // a trailing percent sign stays
      {"%x and %", "%x and %"},     // no other placeholder exists
      {"%", "%"},
      {"", ""},
      {"no placeholders", "no placeholders"},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(ExpandActionText(d, c.text, "BOB"), c.expected) << "template: " << c.text;
  }
}

TEST(ExpandActionText, LongResultIsCutToALine) {
  test::SocialDoor sd;
  Door& d = sd.d;
  d.ownName = std::string(25, 'U');
  std::string text;
  for (int i = 0; i < 20; ++i) text += "%U";
  std::string out = ExpandActionText(d, text, "");
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out, std::string(255, 'U'));
}

}  // namespace
}  // namespace ziq
