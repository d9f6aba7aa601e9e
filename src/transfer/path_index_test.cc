#include "transfer/path_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ork::transfer {
namespace {

// Past its first room (so the table grows several times), every text is
// found at its first position, a repeat names that position and changes
// nothing, and a text never added is not found.
TEST(PathIndexTest, FindsEachTextAtItsFirstPosition) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5000; ++i)
    paths.push_back("d" + std::to_string(i % 97) + "/f" + std::to_string(i));
  paths.push_back("d3/f3");  // a repeat of position 3
  paths.push_back("");
  PathIndex index(10, [&paths](size_t i) { return std::string_view(paths[i]); });
  for (size_t i = 0; i + 2 < paths.size(); ++i) EXPECT_EQ(index.Insert(i), std::nullopt) << i;
  EXPECT_EQ(index.Insert(paths.size() - 2), std::optional<size_t>(3));
  EXPECT_EQ(index.Insert(paths.size() - 1), std::nullopt);  // the empty text is a text too
  for (size_t i = 0; i + 2 < paths.size(); ++i) EXPECT_EQ(index.Find(paths[i]), i);
  EXPECT_EQ(index.Find(""), paths.size() - 1);
  EXPECT_FALSE(index.Contains("d3"));
  EXPECT_FALSE(index.Contains("d3/f3/"));
  EXPECT_FALSE(PathIndex().Contains(""));
}

}  // namespace
}  // namespace ork::transfer
