/*
 * Runs one EarlyCompare with three workers over a small temporary tree and offers it a matching
 * entry, several that each miss in one respect, and one that comes too late. Results are read only
 * after Finish, so the outcome does not depend on thread timing.
 */
#include "transfer/early_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "transfer/file_digest.h"
#include "transfer/test_tree.h"

namespace ork::transfer {
namespace {

using testing::TempTree;

// A file holds an entry only when the entry is complete and has exactly
// the file's size and hash; a file gone since the walk holds nothing.
TEST(EarlyCompareTest, HoldsOnlyAnEntryOfTheSameContent) {
  TempTree tmp;
  tmp.Add({"same", "upper", "size", "incomplete", "gone", "never offered"});
  Result<DirListing> tree = GetFilesFromDir(tmp.path(), "");
  ASSERT_TRUE(tree.ok()) << tree.error().Text();
  // ASSERT macros need a function returning void, so an unknown key records a failure and index 0
  // keeps the lambda going.
  auto at = [&](std::string_view key) {
    for (size_t i = 0; i < tree->files.size(); ++i) {
      if (tree->files[i].Key() == key) return i;
    }
    ADD_FAILURE() << key;
    return size_t{0};
  };
  auto hash_of = [&](const std::string& rel) { return *FileHash(tmp / rel); };
  std::string upper = hash_of("upper");
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Hashed before the removal, so the entry offered for "gone" fails only because the file is
  // missing.
  const std::string gone_hash = hash_of("gone");
  std::filesystem::remove(tmp / "gone");

  // Declared before `early`, so the arena is destroyed only after the workers have been joined.
  TextArena texts;
  auto entry = [&](const std::string& path, const std::string& hash, int64_t size, bool complete) {
    return RemoteEntry(texts, path, "e-" + path, "v", hash, size, complete);
  };
  EarlyCompare early(*tree, 3);
  early.Offer(at("same"), entry("same", hash_of("same"), 4, true));
  early.Offer(at("same"), entry("same", hash_of("same"), 4, true));  // listed twice
  early.Offer(at("upper"), entry("upper", upper, 5, true));
  // The other sizes equal the length of the name; here 5 replaces 4.
  early.Offer(at("size"), entry("size", hash_of("size"), 5, true));
  early.Offer(at("incomplete"), entry("incomplete", hash_of("incomplete"), 10, false));
  early.Offer(at("gone"), entry("gone", gone_hash, 4, true));
  early.Finish();
  // Correct in hash and size, but Finish has closed the queue, so the offer must be dropped.
  early.Offer(at("never offered"), entry("never offered", hash_of("never offered"), 13, true));

  EXPECT_TRUE(early.Holds(at("same")));
  for (const char* key : {"upper", "size", "incomplete", "gone", "never offered"}) {
    EXPECT_FALSE(early.Holds(at(key))) << key;
  }
}

}  // namespace
}  // namespace ork::transfer
