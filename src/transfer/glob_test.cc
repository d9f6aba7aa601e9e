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

// `**` as a whole element spans folders; anywhere else, and in a pattern
// without it, the glob means what it always meant.
TEST(PathMatch, Table) {
  struct Case {
    const char* pattern;
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"**/*.map", "x.map", true},
      {"**/*.map", "a/x.map", true},
      {"**/*.map", "a/b/c/x.map", true},
      {"**/*.map", "a/x.mapx", false},
      {"*.map", "a/x.map", false},  // no "**": anchored as before
      {"assets/**", "assets/a", true},
      {"assets/**", "assets/a/b/c", true},
      {"assets/**", "assets", false},
      {"assets/**", "assetsx/a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"a/**/b/**", "a/x/b/c", true},
      {"a/**/b/**", "a/x/b", false},
      {"**", "x", true},
      {"**", "x/y", true},
      {"**/Icon?", "Icon\r", true},
      {"**/Icon?", "a/b/Icon\r", true},
      {"/r/**/*.map", "/r/x.map", true},  // anchored at a root, as the walk matches
      {"/r/**/*.map", "/q/x.map", false},
      {"a**b", "axxb", true},  // not a whole element: two stars are one
      {"a**b", "ax/xb", false},
      {"**/[/]", "a/b", false},  // a class split by "/" is malformed: no match, no crash
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathMatch(c.pattern, c.path), c.want) << c.pattern << " ~ " << c.path;
  }
}

// Whether anything below a folder can still match: how a walk decides to
// look inside a folder it would otherwise leave out, for an include.
TEST(PathMatchBelow, Table) {
  struct Case {
    const char* pattern;
    const char* folder;
    bool want;
  };
  const Case cases[] = {
      {".well-known/**", ".well-known", true},
      {".well-known/**", ".git", false},
      {".well-known/x", ".well-known", true},
      {".well-known/x", ".well-known/x", false},  // the folder itself, nothing below
      {"a/b/c", "a", true},
      {"a/b/c", "a/b", true},
      {"a/b/c", "a/c", false},
      {"*/b/c", "q", true},
      {"**/x", "any/deep/folder", true},
      {"a/**", "b", false},
      {".htaccess", ".git", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathMatchBelow(c.pattern, c.folder), c.want) << c.pattern << " below " << c.folder;
  }
}

}  // namespace
}  // namespace ork::transfer
