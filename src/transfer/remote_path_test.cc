#include "transfer/remote_path.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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

// The cleaning rule written out plainly: blanks off both ends, then the
// elements without empty, "." and ".." ones (".." takes the one before it),
// over and over until nothing changes.
std::string CleanedByTheRule(std::string text) {
  const std::vector<std::string> blanks = {
      " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00a0", "\u1680",
      "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
      "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (;;) {
    const std::string before = text;
    for (bool cut = true; cut;) {
      cut = false;
      for (const std::string& b : blanks) {
        if (text.size() >= b.size() && text.compare(0, b.size(), b) == 0) {
          text.erase(0, b.size()), cut = true;
        }
        if (text.size() >= b.size() && text.compare(text.size() - b.size(), b.size(), b) == 0) {
          text.erase(text.size() - b.size()), cut = true;
        }
      }
    }
    std::vector<std::string> kept;
    size_t start = 0;
    for (size_t end; start <= text.size(); start = end + 1) {
      end = text.find('/', start);
      if (end == std::string::npos) end = text.size();
      const std::string element = text.substr(start, end - start);
      if (element == "..") {
        if (!kept.empty()) kept.pop_back();
      } else if (!element.empty() && element != ".") {
        kept.push_back(element);
      }
    }
    text.clear();
    for (const std::string& e : kept) text += (text.empty() ? "" : "/") + e;
    if (text == before) return text;
  }
}

// Random texts of the pieces that matter, against the rule: the cleaning
// and the copy-free check agree with it.
TEST(CleanRemotePath, AgreesWithTheRule) {
  const char* pieces[] = {"/",        "/",    ".",      "..",           "a",      "b c",
                          " ",        "\t",   "\u00a0", "\u3000",       "\u2028", "\xc2",
                          "\xe2\x80", "\x80", "\\",     "\xe3\x80\x80x"};
  std::mt19937 rng(20261216);
  for (int round = 0; round < 20000; ++round) {
    std::string path;
    for (int n = static_cast<int>(rng() % 7); n > 0; --n) path += pieces[rng() % std::size(pieces)];
    const std::string want = CleanedByTheRule(path);
    ASSERT_EQ(CleanRemotePath(path), want) << "[" << path << "]";
    ASSERT_EQ(IsCleanRemotePath(path), !path.empty() && want == path) << "[" << path << "]";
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

TEST(HasPathPrefix, WholeElementsOnly) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"a/b", "a", true},     {"a", "a", true},       {"ab", "a", false}, {"a", "a/b", false},
      {"a/b", "a/", true},    {"x", "", true},        {"", "", true},     {"b/a", "a", false},
      {"a/bc", "a/b", false}, {"a/b/c", "a/b", true},
  };
  for (const auto& [path, root, want] : cases) {
    EXPECT_EQ(HasPathPrefix(path, root), want) << path << " below " << root;
  }
}

}  // namespace
}  // namespace ork::transfer
