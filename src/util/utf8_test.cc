#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace ork {
namespace {

TEST(Utf8Test, DecodesOneCharacter) {
  struct Case {
    std::string text;
    char32_t code_point;
    size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"", 0, 0, false},
      {"a", 'a', 1, true},
      {"\xc3\xa9x", 0xE9, 2, true},
      {"\xe2\x82\xac", 0x20AC, 3, true},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"\xff", 0xFFFD, 1, false},
      {"\xc0\xaf", 0xFFFD, 1, false},          // overlong "/"
      {"\xed\xa0\x80", 0xFFFD, 1, false},      // a surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
      {"\xe2\x82", 0xFFFD, 1, false},          // cut short
      {"\x80", 0xFFFD, 1, false},              // a lone continuation byte
  };
  for (const Case& c : cases) {
    Utf8Char got = DecodeUtf8(c.text);
    EXPECT_EQ(got.code_point, c.code_point) << ::testing::PrintToString(c.text);
    EXPECT_EQ(got.length, c.length) << ::testing::PrintToString(c.text);
    EXPECT_EQ(got.valid, c.valid) << ::testing::PrintToString(c.text);
  }
  EXPECT_TRUE(IsValidUtf8("docs/caf\xc3\xa9/\xe2\x82\xac.txt"));
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_FALSE(IsValidUtf8("a\xff"));
  EXPECT_FALSE(IsValidUtf8("a\xc3"));
}

}  // namespace
}  // namespace ork

namespace ork {
namespace {

TEST(Utf8Test, CutPointNeverSplitsACharacter) {
  struct Case {
    std::string_view text;
    size_t limit, want;
  };
  const Case cases[] = {
      {"abc", 5, 3},          {"abc", 2, 2}, {"", 0, 0},
      {"a\xc3\xa9z", 2, 1},    // inside é: back to its start
      {"a\xc3\xa9z", 3, 3},    // after é
      {"\xe2\x82\xac", 2, 0},  // inside €, which starts the text
      {"a\x80\x80", 2, 0},     // stray continuation bytes are stepped over
      {"a\xff", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8CutPoint(c.text, c.limit), c.want) << c.text << " at " << c.limit;
  }
}

TEST(Utf8Test, CutPointForwardAndCodePoints) {
  struct Case {
    std::string_view text;
    size_t from, want;
  };
  const Case cases[] = {
      {"abc", 1, 1},
      {"abc", 5, 3},
      {"", 0, 0},
      {"a\xc3\xa9z", 2, 3},    // inside é: on to the next character
      {"\xe2\x82\xac", 1, 3},  // inside € at the end: the text's end
      {"a\x80\x80"
       "b",
       1, 3},  // stray continuation bytes are stepped over
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8CutPointAtOrAfter(c.text, c.from), c.want) << c.text << " from " << c.from;
  }
  EXPECT_EQ(CodePoints(""), 0u);
  EXPECT_EQ(CodePoints("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 4u);
}

}  // namespace
}  // namespace ork
