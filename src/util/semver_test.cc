#include "util/semver.h"

#include <gtest/gtest.h>

#include <vector>

namespace ork {
namespace {

SemVer MustParse(const char* text) {
  Result<SemVer> v = SemVer::Parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.error().Text();
  return v.ok() ? *v : SemVer{};
}

TEST(SemVer, ParsesAllParts) {
  SemVer v = MustParse("1.22.333-rc.1-x.0+build.007.sha-5");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 22u);
  EXPECT_EQ(v.patch, 333u);
  EXPECT_EQ(v.prerelease, (std::vector<std::string>{"rc", "1-x", "0"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007", "sha-5"}));
  EXPECT_EQ(v.String(), "1.22.333-rc.1-x.0+build.007.sha-5");
  EXPECT_EQ(MustParse("0.0.1-local").prerelease, std::vector<std::string>{"local"});
  EXPECT_EQ(MustParse("18446744073709551615.0.0").major, 18446744073709551615u);
}

TEST(SemVer, RejectsMalformedText) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "invalid semantic version \"\": empty text"},
      {"1.2", "invalid semantic version \"1.2\": expected MAJOR.MINOR.PATCH"},
      {"1.2.3.4", "invalid semantic version \"1.2.3.4\": expected MAJOR.MINOR.PATCH"},
      {"v1.2.3", "invalid semantic version \"v1.2.3\": major version \"v1\" is not a number"},
      {"01.2.3", "invalid semantic version \"01.2.3\": major version \"01\" has a leading zero"},
      {"1.02.3", "invalid semantic version \"1.02.3\": minor version \"02\" has a leading zero"},
      {"1..3", "invalid semantic version \"1..3\": minor version is empty"},
      {"1.2.3-", "invalid semantic version \"1.2.3-\": pre-release has an empty identifier"},
      {"1.2.3-a..b",
       "invalid semantic version \"1.2.3-a..b\": pre-release has an empty identifier"},
      {"1.2.3-01",
       "invalid semantic version \"1.2.3-01\": pre-release identifier \"01\" has a leading zero"},
      {"1.2.3+", "invalid semantic version \"1.2.3+\": build metadata has an empty identifier"},
      {"1.2.3-a_b",
       "invalid semantic version \"1.2.3-a_b\": pre-release identifier \"a_b\" holds a character "
       "other than [0-9A-Za-z-]"},
      {"1.2.3+a+b",
       "invalid semantic version \"1.2.3+a+b\": build metadata identifier \"a+b\" holds a "
       "character other than [0-9A-Za-z-]"},
      {" 1.2.3", "invalid semantic version \" 1.2.3\": major version \" 1\" is not a number"},
      {"18446744073709551616.0.0",
       "invalid semantic version \"18446744073709551616.0.0\": major version "
       "\"18446744073709551616\" is too large"},
  };
  for (const Case& c : cases) {
    Result<SemVer> v = SemVer::Parse(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().Text(), c.error);
  }
}

TEST(SemVer, PrecedenceIsStrictlyIncreasingAlongTheList) {
  // Each version ranks strictly below every later one.
  const char* ordered[] = {
      "0.0.1-local",   "0.0.1",
      "0.9.0",         "0.11.14",
      "0.11.15-beta",  "0.11.15",
      "0.11.16",       "0.12.0",
      "1.0.0-0",       "1.0.0-2",
      "1.0.0-10",      "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",    "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",         "1.9.0",
      "1.10.0",        "1.11.0",
      "2.0.0",         "2.1.0",
      "2.1.1",
  };
  const size_t n = std::size(ordered);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      int c = CompareSemVer(MustParse(ordered[i]), MustParse(ordered[j]));
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(c, want) << ordered[i] << " vs " << ordered[j];
    }
  }
}

TEST(SemVer, EqualPrecedence) {
  const std::pair<const char*, const char*> equal[] = {
      {"1.0.0+build.1", "1.0.0+build.2"},
      {"1.0.0-rc.1+a", "1.0.0-rc.1"},
      {"1.0.0-99999999999999999999999", "1.0.0-99999999999999999999999+x"},
  };
  for (auto [a, b] : equal) EXPECT_EQ(CompareSemVer(MustParse(a), MustParse(b)), 0) << a << b;
  // Numeric identifiers beyond 64 bits still compare by value; uppercase
  // sorts before lowercase in ASCII.
  EXPECT_LT(MustParse("1.0.0-99999999999999999999998"), MustParse("1.0.0-99999999999999999999999"));
  EXPECT_LT(MustParse("1.0.0-Beta"), MustParse("1.0.0-alpha"));
}

}  // namespace
}  // namespace ork
