#include "transfer/known_paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ork::transfer {
namespace {

// Nothing is known before the walk is published or after it is withdrawn;
// meanwhile a known path comes back as the file's own key.
TEST(KnownPathsTest, AnswersOnlyWhilePublished) {
  TextArena texts;
  const std::vector<LocalFile> files = {LocalFile::Kept(texts, "a", " a", 1),
                                        LocalFile::Kept(texts, "b/c", "b/c", 2)};
  KnownPaths known;
  EXPECT_EQ(known.Find("a"), std::nullopt);
  {
    auto published = known.Publish(files);
    ASSERT_TRUE(known.Find("b/c"));
    EXPECT_EQ(known.Find("b/c")->data(), files[1].RemotePath().data());
    EXPECT_EQ(known.Find("a")->data(), files[0].RemotePath().data());
    EXPECT_EQ(known.Find(" a"), std::nullopt) << "keys, not local paths";
    EXPECT_EQ(known.Find("b"), std::nullopt);
    published.Withdraw();
    EXPECT_EQ(known.Find("a"), std::nullopt);
  }
  auto again = known.Publish(files);
  EXPECT_TRUE(known.Find("a"));
}

// A listing thread asks while the walk's thread publishes and withdraws.
TEST(KnownPathsTest, ServesAnotherThread) {
  TextArena texts;
  std::vector<LocalFile> files;
  for (int i = 0; i < 2000; ++i) {
    const std::string key = "f" + std::to_string(i);
    files.push_back(LocalFile::Kept(texts, key, key, i));
  }
  KnownPaths known;
  std::atomic<bool> done{false};
  std::atomic<int> found{0};
  std::thread reader([&] {
    for (int round = 0; round < 200000 && !done; ++round) {
      auto k = known.Find("f" + std::to_string(round % 2000));
      if (k) {
        EXPECT_EQ(*k, "f" + std::to_string(round % 2000));
        ++found;
      }
    }
  });
  for (int round = 0; round < 50; ++round) {
    auto published = known.Publish(files);
    std::this_thread::yield();
  }
  done = true;
  reader.join();
  SUCCEED() << found << " answers";
}

}  // namespace
}  // namespace ork::transfer
