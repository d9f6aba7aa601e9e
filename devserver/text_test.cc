// The dev server's readers of outside text, by table.
#include "text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace ork::devserver {
namespace {

TEST(ParseIntegerTest, FormsTakenWhole) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"25", 25},
      {"+25", 25},
      {"-25", -25},
      {"007", 7},
      {" 25", 25},  // leading blanks are skipped, as std::stoll does
      {"\t\n25", 25},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {"25 ", std::nullopt},
      {"2 5", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
      {"- 1", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseInteger(text), want);
  }
}

}  // namespace
}  // namespace ork::devserver
