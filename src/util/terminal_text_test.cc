#include "util/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ork {
namespace {

using namespace std::string_literals;

// What reaches the terminal for each kind of byte: control characters are
// shown escaped, everything printable passes as it is; what is escaped in
// either field (tab included) is held to be a control character.
TEST(TerminalTextTest, OneLineAndMultiLine) {
  struct Case {
    const char* name;
    std::string in;
    std::string one_line;
    std::string multi_line;
    bool must_not_name_a_file;  // HoldsControlCharacter
  };
  const Case cases[] = {
      {"plain text", "bucket-1 (prod)", "bucket-1 (prod)", "bucket-1 (prod)", false},
      {"printable Unicode", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA6",
       "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA6",
       "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA6", false},
      {"clear screen", "a\x1b[2Jb", "a\\x1b[2Jb", "a\\x1b[2Jb", true},
      {"retitle the terminal", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "\\x1b]0;owned\\x07",
       true},
      {"carriage return fakes a line", "ok\rFAKE", "ok\\x0dFAKE", "ok\\x0dFAKE", true},
      {"line feed", "one\ntwo", "one\\x0atwo", "one\ntwo", true},
      {"tab stays", "a\tb", "a\tb", "a\tb", true},
      {"NUL", "a\0b"s, "a\\x00b", "a\\x00b", true},
      {"backspace and DEL", "a\bb\x7f", "a\\x08b\\x7f", "a\\x08b\\x7f", true},
      {"C1 CSI after decoding",
       "a\xC2\x9B"
       "2Jb",
       "a\\u009b2Jb", "a\\u009b2Jb", true},
      {"C1 NEL", "a\xC2\x85z", "a\\u0085z", "a\\u0085z", true},
      {"just past C1", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0", false},
      {"bytes that are not UTF-8", "a\xFF\xC3(", "a\\xff\\xc3(", "a\\xff\\xc3(", true},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf", "\\xc0\\xaf", true},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80", true},
      {"truncated sequence at the end", "ab\xE6\x97", "ab\\xe6\\x97", "ab\\xe6\\x97", true},
      {"empty", "", "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OneLine(c.in), c.one_line) << c.name;
    EXPECT_EQ(MultiLine(c.in), c.multi_line) << c.name;
    EXPECT_EQ(HoldsControlCharacter(c.in), c.must_not_name_a_file) << c.name;
  }
}

// Exactly the twelve bidirectional controls are escaped, the way C1
// controls are; the format characters beside them belong to real names
// (joiners in Indic and emoji sequences, soft hyphens, word joiners).
TEST(TerminalTextTest, BidiControlsAreEscaped) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"right-to-left override", "\u202eexe.live", "\\u202eexe.live"},
      {"Arabic letter mark", "a\u061Cb", "a\\u061cb"},
      {"left-to-right and right-to-left marks", "\u200E\u200F", "\\u200e\\u200f"},
      {"embeddings, pop and overrides", "\u202A\u202B\u202C\u202D", "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", "\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"zero-width joiner and non-joiner stay", "a\u200Db\u200Cc", "a\u200Db\u200Cc"},
      {"zero-width space stays", "a\u200Bb", "a\u200Bb"},
      {"neighbours of the ranges stay", "\u061B\u061D\u2029\u202F\u2065\u206A",
       "\u061B\u061D\u2029\u202F\u2065\u206A"},
      {"word joiner and soft hyphen stay", "a\u2060b\u00ADc", "a\u2060b\u00ADc"},
      {"byte order mark stays", "\uFEFFname", "\uFEFFname"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OneLine(c.in), c.out) << c.name;
    EXPECT_EQ(MultiLine(c.in), c.out) << c.name;
    EXPECT_FALSE(HoldsControlCharacter(c.in)) << c.name << ": may name a file";
  }
  // An escape is one piece when a line is cut.
  EXPECT_EQ(OneLine("ab\u202e", 7), "ab");
  EXPECT_EQ(OneLine("ab\u202e", 8), "ab\\u202e");
}

// A cut line is never longer than asked, and never ends in half an escape
// or half a character.
TEST(TerminalTextTest, OneLineCut) {
  struct Case {
    const char* name;
    std::string in;
    // Counts characters of the output, not bytes of the input: "ab\x1b" is three bytes but needs 2
    // + 4 = 6.
    size_t max;
    std::string out;
  };
  // The escapes left out miss by one or more: "a" plus a C1 escape needs 1 + 6 = 7 against 5, and
  // "a" plus an invalid byte needs 1 + 4 = 5 against 4.
  const Case cases[] = {
      {"shorter than the limit", "abc", 5, "abc"},
      {"exactly the limit", "abcde", 5, "abcde"},
      {"longer", "abcdef", 5, "abcde"},
      {"an escape that fits", "ab\x1b", 6, "ab\\x1b"},
      {"an escape that would not fit", "ab\x1b", 5, "ab"},
      {"a line break is escaped, not a stop", "a\nb", 6, "a\\x0ab"},
      {"a C1 escape left out whole", "a\xC2\x9B", 5, "a"},
      {"a multi-byte character counts once", "\xE6\x97\xA5\xE6\x9C\xAC!", 2,
       "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"a byte that is not UTF-8", "a\xFF", 4, "a"},
      {"zero", "abc", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OneLine(c.in, c.max), c.out) << c.name;
  }
}

}  // namespace
}  // namespace ork
