#include "transfer/remote_path.h"

#include <gtest/gtest.h>

#include <utility>

namespace ork::transfer {
namespace {

TEST(CleanRemotePath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {" /a//b/./c/../d/ ", "a/b/d"},
      {" ./docs//readme.md\t", "docs/readme.md"},
      {"../x", "x"},
      {"a/../../b", "b"},
      {"/", ""},
      {"", ""},
      {"   ", ""},
      {".", ""},
      {"dir\\file", "dir\\file"},
      {"///a", "a"},
      {"a/..", ""},
      {"..a/b..", "..a/b.."},
      {"\u00a0a b\u3000", "a b"},  // Unicode blanks too; inner ones stay
      // Blanks a first pass uncovers go too: cleaning a clean path changes
      // nothing, so a path is stored and looked up as one text.
      {"/ lead", "lead"},
      {"trail /", "trail"},
      {"/ /\t/x", "x"},
      {"a/ b /c", "a/ b /c"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(CleanRemotePath(in), want) << in;
    EXPECT_EQ(CleanRemotePath(want), want) << in;
  }
}

TEST(CleanLocalPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a/", "a"},
      {"a//b/./c", "a/b/c"},
      {"../a/..", ".."},
      {"../../x", "../../x"},
      {"/..", "/"},
      {"/a/../..", "/"},
      {"a/b/../../..", ".."},
      {"//a//", "/a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanLocalPath(in), want) << in;
}

}  // namespace
}  // namespace ork::transfer
