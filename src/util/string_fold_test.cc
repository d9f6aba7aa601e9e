#include "util/string_fold.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ork {
namespace {

TEST(StringEqualFold, Table) {
  using Opt = std::optional<std::string_view>;
  struct Case {
    Opt a, b;
    bool want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {std::nullopt, "", false},
      {"", std::nullopt, false},
      {"", "", true},
      {"Latest", "latest", true},
      {"LATEST", "latest", true},
      {"latest", "latest1", false},
      {"_Latest", "_latesT", true},
      {"Straße", "STRASSE", false},  // full folding is not simple folding
      {"ÄÖÜ", "äöü", true},
      {"ΣΑΣ", "σας", true},   // final sigma folds to sigma
      {"\u212A", "k", true},  // Kelvin sign
      {"\u017F", "S", true},  // long s
      {"Ǆ", "ǆ", true},
      {"Ǆ", "ǅ", true},
      {"Ꭰ", "ꭰ", true},       // Cherokee folds to upper case
      {"\xff", "\xfe", false},  // invalid bytes only match themselves
      {"a\xff", "A\xff", true},
      {"\xc3", "\xc3\xa4", false},  // truncated sequence
      {"é", "É", true},
      {"é", "e", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a.value_or("<absent>")) + " vs " +
                 std::string(c.b.value_or("<absent>")));
    EXPECT_EQ(StringEqualFold(c.a, c.b), c.want);
    EXPECT_EQ(StringEqualFold(c.b, c.a), c.want);
  }
}

TEST(SimpleFold, Samples) {
  EXPECT_EQ(SimpleFold(U'A'), U'a');
  EXPECT_EQ(SimpleFold(U'a'), U'a');
  EXPECT_EQ(SimpleFold(U'Σ'), U'σ');
  EXPECT_EQ(SimpleFold(U'ς'), U'σ');
  EXPECT_EQ(SimpleFold(U'\U00010400'), U'\U00010428');  // Deseret
  EXPECT_EQ(SimpleFold(U'1'), U'1');
}

}  // namespace
}  // namespace ork
