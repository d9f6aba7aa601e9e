// Option value parsing by table: what each text becomes, or the message
// the user sees for it.
#include "shell/option.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace ork::shell {
namespace {

// Each text goes through ParseInt64 and is compared with either its number or the complete error
// text, so a change of wording fails here just as a wrong value does.
TEST(ParseInt64Test, FormsAndMessages) {
  const std::string syntax = ": invalid syntax";
  const std::string range = ": value out of range";
  struct Case {
    const char* text;
    std::optional<int64_t> want;
    std::string message;  // when want is none, after `strconv.ParseInt: parsing "TEXT"`
  };
  // After one optional sign the prefix picks the base: 0x1F is 1*16+15 = 31, 0o17 and 017 are both
  // octal 1*8+7 = 15, and 0b101 is 4+1 = 5. So 08 is a syntax error, 8 being no octal digit.
  const Case cases[] = {
      {"0", 0, ""},
      {"42", 42, ""},
      {"+42", 42, ""},
      {"-42", -42, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"0o17", 15, ""},
      {"0b101", 5, ""},
      {"017", 15, ""},
      {"-0x10", -16, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", std::nullopt, range},
      {"-9223372036854775809", std::nullopt, range},
      {"99999999999999999999", std::nullopt, range},
      {"0xFFFFFFFFFFFFFFFFFF", std::nullopt, range},
      {"", std::nullopt, syntax},
      {"+", std::nullopt, syntax},
      {"-", std::nullopt, syntax},
      {"0x", std::nullopt, syntax},
      {"08", std::nullopt, syntax},
      {"0b2", std::nullopt, syntax},
      {" 1", std::nullopt, syntax},
      {"1 ", std::nullopt, syntax},
      {"1.5", std::nullopt, syntax},
      {"1_000", std::nullopt, syntax},
      {"abc", std::nullopt, syntax},
      {"--1", std::nullopt, syntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseInt64(c.text);
    // This has to be an assertion that stops the test, because the branches below dereference the
    // expected value or read the error on the strength of this match.
    ASSERT_EQ(static_cast<bool>(got), c.want.has_value()) << (got ? "" : got.error().Text());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().Text(),
                "strconv.ParseInt: parsing \"" + std::string(c.text) + "\"" + c.message);
    }
  }
}

}  // namespace
}  // namespace ork::shell
