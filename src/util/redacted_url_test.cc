#include "util/redacted_url.h"

#include <gtest/gtest.h>

#include <string>

namespace ork {
namespace {

TEST(RedactedUrlTest, TheQueryAndWhatFollowsItGo) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"https://host/upload/v1/?expires=1&signature=abc", "https://host/upload/v1/?REDACTED"},
      {"https://host/path?sig=abc#part", "https://host/path?REDACTED"},
      {"https://host/path?", "https://host/path?REDACTED"},
      {"https://host/p?a=1?b=2", "https://host/p?REDACTED"},
      // No query: as it is, fragment and all ("?" inside a fragment is not one).
      {"https://host/path", "https://host/path"},
      {"https://host/path#part?x", "https://host/path#part?x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedUrl(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ork
