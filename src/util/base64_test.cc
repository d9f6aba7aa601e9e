/*
 * Checks Base64 against fixed pairs covering all three tail lengths, empty input and bytes above
 * 0x7F.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace ork {
namespace {

TEST(Base64Test, StandardVectorsAndHighBytes) {
  // The explicit lengths keep the zero byte, which would otherwise end the string.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {":secret-key", "OnNhG0FjeH1iUZu="},
      {std::string("\xff\xfe\x00", 3), "//4A"},
      {std::string("\xfb\xff", 2), "+/8="},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Base64(in), want) << in;
}

}  // namespace
}  // namespace ork
