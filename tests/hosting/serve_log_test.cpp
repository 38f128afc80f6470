// The host log's date and time stamps and its names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "hosting/serve_log.h"

namespace ziq {
namespace {

// Sets TZ for the test's life (POSIX zone rules, so no zone files are
// needed) and puts back what was there.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

TEST(ServeLog, StampsAreIsoLocalTimeWithTheZonesOffset) {
  // 2025-03-01 13:05:09 UTC.
  const std::time_t t = 1740834309;
  struct Case {
    const char* tz;
    const char* stamp;
  } cases[] = {
      {"UTC0", "2025-03-01T13:05:09+00:00"},
      {"CET-1", "2025-03-01T14:05:09+01:00"},
      {"IST-5:30", "2025-03-01T18:35:09+05:30"},
      {"NST3:30", "2025-03-01T09:35:09-03:30"},
      {"XYZ11", "2025-03-01T02:05:09-11:00"},
      {"LINT-14", "2025-03-02T03:05:09+14:00"},
  };
  for (const Case& c : cases) {
    Zone zone(c.tz);
    EXPECT_EQ(IsoLocalTime(t), c.stamp) << c.tz;
  }
}

TEST(ServeLog, NamesAreShownInUtf8AndNeverAsRawCp437) {
  struct Case {
    const char* cp437;
    const char* shown;
  } cases[] = {
      {"ALICE", "\"ALICE\""},
      {"ZO\x89", "\"ZO\xc3\xab\""},                                    // Zoë
      {"JOS\x82 \xa5" "AND\xa3", "\"JOS\xc3\xa9 \xc3\x91" "AND\xc3\xba\""},  // José Ñandú
      {"\xc9\xcd\xbb", "\"\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\""},   // line drawing
      {"A\x01\x7f", "\"A\xe2\x98\xba\xe2\x8c\x82\""},                 // a glyph, never a control byte
  };
  for (const Case& c : cases) EXPECT_EQ(LoggedName(c.cp437), c.shown) << c.cp437;
}

}  // namespace
}  // namespace ziq
