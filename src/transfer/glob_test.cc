/*
 * Runs one table of pattern, name and expected answer through GlobMatch, which checks the whole
 * pattern before it matches, so a false can mean a mismatch or a malformed pattern, while a true
 * means the entire name was used up.
 */
#include "transfer/glob.h"

#include <gtest/gtest.h>

namespace ork::transfer {
namespace {

TEST(GlobMatch, Table) {
  struct Case {
    // Written with C++ escapes: "\\*" in a row is the two-character pattern \*, a literal star.
    const char* pattern;
    const char* name;
    bool want;
  };
  // In "a*b?c*x" against "abxbbxdbxebxczzx", "a" takes the first character, "b?c" first fits at
  // "bxc" near the end, and "x" must then end the name; a final "y" leaves it no place.
  const Case cases[] = {
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"*", "abc", true},
      {"*", "", true},
      {"*", "a/b", false},
      {"*/b", "a/b", true},
      {"a*", "a/b", false},
      {"*c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyyc/", false},
      {"a*/b", "abc/b", true},
      {"a*/b", "a/c/b", false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true},
      {"a*b?c*x", "abxbbxdbxebxczzy", false},
      {"?", "a", true},
      {"?", "/", false},
      {"?", "\u00e9", true},  // one character, two bytes
      {"??", "\u00e9", false},
      {"a?c", "abc", true},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[^a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[^a]", "/", false},
      {"[/]", "/", false},
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"[x\\-]", "-", true},
      {"[a-\u00ff]", "\u00e9", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\?", "a?", true},
      // Malformed patterns match nothing, even where a prefix would.
      {"[", "[", false},
      {"[a", "a", false},
      {"[]", "]", false},
      {"[]a]", "]", false},
      {"[-]", "-", false},
      {"[a-]", "a", false},
      {"\\", "\\", false},
      {"a\\", "a", false},
      {"x*[", "xy", false},
      {"*x", "y[", false},
      // Would take exponential time with plain backtracking.
      {"a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       false},
      {"*a*a*a*a*a*a*a*a*a*a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
       false},
  };
  for (const Case& c : cases) {
    // The rows have no names, so a failure prints the pattern and the name.
    EXPECT_EQ(GlobMatch(c.pattern, c.name), c.want) << c.pattern << " ~ " << c.name;
  }
}

}  // namespace
}  // namespace ork::transfer
