#include "util/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace ork {
namespace {

// Runs the body with TZ set, restoring it afterwards.
class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) saved_ = tz;
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void Use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  bool had_ = false;
  std::string saved_;
};

TEST_F(TimeZoneTest, FormatTimeLocalValue) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  struct Case {
    const char* tz;
    int64_t unix_seconds;
    int64_t extra_ms;
    const char* want;
  };
  const Case cases[] = {
      {"UTC0", 1658251390, 0, "2022-07-19 17:23:10"},
      {"UTC0", 1658251390, 999, "2022-07-19 17:23:10"},  // no rounding up
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1658251390, 0, "2022-07-19 19:23:10"},
      {"EST5", 0, 0, "1969-12-31 19:00:00"},
      {"UTC0", -1, 500, "1969-12-31 23:59:59"},
      {"UTC0", 946684800, 0, "2000-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Use(c.tz);
    auto t =
        system_clock::time_point(seconds(c.unix_seconds)) + std::chrono::milliseconds(c.extra_ms);
    EXPECT_EQ(FormatTimeLocalValue(t), c.want);
    EXPECT_EQ(FormatTimeLocalValue(c.unix_seconds), c.want);
  }
  // Whole seconds reach past the clock's range: a service's zero value and
  // the last RFC 3339 second print as themselves.
  Use("UTC0");
  EXPECT_EQ(FormatTimeLocalValue(int64_t{-62135596800}), "0001-01-01 00:00:00");
  EXPECT_EQ(FormatTimeLocalValue(int64_t{253402300799}), "9999-12-31 23:59:59");
}

}  // namespace
}  // namespace ork
