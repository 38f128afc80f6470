#include <gtest/gtest.h>

#include <string>

#include "conference/main_loop.h"

namespace ziq {
namespace {

struct Case {
  std::string typed;
  std::string sent;
};

TEST(OneLineMessage, LineEndCodesBecomeBlanksColourCodesStay) {
  const Case cases[] = {
      {"hello", "hello"},
      {"x\\crCAROL\\gy:\\cy forged", "x CAROL\\gy:\\cy forged"},
      {"a\\CRb\\Crc\\cRd", "a b c d"},
      {"\\lcbright \\wh white", "\\lcbright \\wh white"},
      // A backslash always takes the two characters after it, as the
      // receiver's writer reads them: "\\c" + "r" is no line end.
      {"\\\\cr", "\\\\cr"},
      {"path c:\\cr\\", "path c: \\"},
      {"ends in \\c", "ends in \\c"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OneLineMessage(c.typed), c.sent) << c.typed;
}

}  // namespace
}  // namespace ziq
