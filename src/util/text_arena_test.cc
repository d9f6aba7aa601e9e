#include "util/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ork {
namespace {

// Texts read back as kept, whatever their size, after more texts were kept
// and after the arena moved; a large text does not waste the open block.
TEST(TextArenaTest, TextsStayWhereTheyAre) {
  TextArena arena;
  std::vector<std::pair<std::string, std::string_view>> kept;
  for (size_t n : {0u, 1u, 25u, 100u, 16383u, 16385u, 70000u, 3u, 65536u, 7u}) {
    for (int copy = 0; copy < 40; ++copy) {
      std::string text(n, static_cast<char>('a' + copy % 26));
      if (!text.empty()) text.back() = '\0';
      kept.emplace_back(text, arena.Keep(text));
    }
  }
  TextArena moved = std::move(arena);
  for (const auto& [text, view] : kept) {
    ASSERT_EQ(view.size(), text.size());
    EXPECT_EQ(view, text);
  }
  // 40 texts of each size, the large ones in blocks of their own: what was
  // taken stays within a block's worth of what was kept.
  size_t bytes = 0;
  for (const auto& [text, view] : kept) bytes += text.size();
  EXPECT_LT(moved.Reserved(), bytes + 2 * 64 * 1024);
}

TEST(TextArenaTest, KeepsTwoTextsSideBySide) {
  TextArena arena;
  const std::string_view both = arena.Keep("key", "local");
  EXPECT_EQ(both, "keylocal");
  EXPECT_EQ(arena.Keep("", "x"), "x");
  EXPECT_EQ(arena.Keep("", ""), "");
}

}  // namespace
}  // namespace ork
