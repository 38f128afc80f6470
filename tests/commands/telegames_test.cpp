#include "commands/telegames.h"

#include <gtest/gtest.h>

#include "tests/commands/social_door.h"

namespace ziq {
namespace {

struct ArgumentsCase {
  const char* parameters;
  std::vector<std::string> expected;
};

TEST(GameArguments, SplitsAtBlanksOrTakesTheDoorParameters) {
  test::SocialDoor sd;
  Door& d = sd.d;
  d.params = {"/bbs/spool/", "MAIN", "/bbs/node2/"};
  const ArgumentsCase cases[] = {
      {"INTERNAL", {"/bbs/spool/", "MAIN", "/bbs/node2/"}},
      {"INTERNAL ", {"INTERNAL"}},  // not alone on the line: passed on as written
      {"/N2 /P COM1", {"/N2", "/P", "COM1"}},
      {"  A   B  ", {"A", "B"}},
      {"", {}},
      {"INTERNALS", {"INTERNALS"}},
  };
  for (const ArgumentsCase& c : cases) {
    EXPECT_EQ(GameArguments(d, c.parameters), c.expected) << "parameters: '" << c.parameters << "'";
  }
}

TEST(GameArguments, AbsentDoorParametersLeaveNoEmptyArguments) {
  test::SocialDoor sd;
  Door& d = sd.d;
  d.params = {"", "CHESS", ""};
  EXPECT_EQ(GameArguments(d, "INTERNAL"), std::vector<std::string>{"CHESS"});
}

}  // namespace
}  // namespace ziq
