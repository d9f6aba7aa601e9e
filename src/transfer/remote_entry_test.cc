#include "transfer/remote_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace ork::transfer {
namespace {

// A kept type reads back whole beside an intact path; without one there is
// none, and an empty one stays empty.
TEST(RemoteEntryTest, TypeKeptBesideThePath) {
  TextArena texts;
  const RemoteEntry typed(texts, "css/a.css", "e", "v", "h", 3, true, false,
                          "text/css; charset=utf-8");
  EXPECT_EQ(typed.Path(), "css/a.css");
  EXPECT_EQ(typed.Type(), "text/css; charset=utf-8");
  const RemoteEntry empty(texts, "b", "e", "v", "h", 3, true, false, "");
  EXPECT_EQ(empty.Path(), "b");
  EXPECT_EQ(empty.Type(), "");
  const RemoteEntry none(texts, "c", "e", "v", "h", 3, true);
  EXPECT_EQ(none.Type(), std::nullopt);
}

// Whatever the service sends reads back as exactly that text, packed or not.
TEST(RemoteEntryTest, IdsAndHashesReadBackAsSent) {
  TextArena texts;
  const std::string ids[] = {
      "354d65e0-5c22-4e83-9886-6f3c53297d8f",  // usual form: kept as 16 bytes
      "354D65E0-5C22-4E83-9886-6F3C53297D8F",  // upper case: kept as text
      "354d65e05c224e8398866f3c53297d8f",      // no dashes
      "354d65e0-5c22-4e83-9886-6f3c53297d8",   // one digit short
      "354d65e0-5c22-4e83-9886_6f3c53297d8f",  // a dash out of place
      "e1",
      "../e1",
      "",
      "ü-id"};
  const std::string hashes[] = {"3c0846827602c6ded4e27f9e9bf19978",
                                "3C0846827602C6DED4E27F9E9BF19978",
                                "3c0846827602c6ded4e27f9e9bf1997",
                                "3c0846827602c6ded4e27f9e9bf19978a",
                                "",
                                "xyz"};
  for (const std::string& id : ids) {
    for (const std::string& hash : hashes) {
      SCOPED_TRACE(id + " " + hash);
      RemoteEntry e(texts, "p", id, id, hash, 3, true);
      EXPECT_EQ(e.EntryId(), id);
      EXPECT_EQ(e.VersionId(), id);
      EXPECT_EQ(e.Hash(), hash);
      EXPECT_TRUE(e.HasHash());
      EXPECT_TRUE(e.HashIs(hash));
      const RemoteEntry copy = e;
      EXPECT_EQ(copy, e);
      EXPECT_TRUE(copy.SameEntryId(e));
      EXPECT_EQ(copy.Hash(), hash);
    }
  }
  RemoteEntry none(texts, "p", "e1", "v1", std::nullopt, std::nullopt, false);
  EXPECT_FALSE(none.HasHash());
  EXPECT_EQ(none.Size(), std::nullopt);
  EXPECT_EQ(none.Hash(), std::nullopt);
  EXPECT_FALSE(none.HashIs(""));
}

// Texts compare exactly: a hash in upper case never equals the lower-case
// hash of a local file, nor does an id of another form match the usual one.
TEST(RemoteEntryTest, TextsCompareExactly) {
  TextArena texts;
  const RemoteEntry lower(texts, "p", "354d65e0-5c22-4e83-9886-6f3c53297d8f", "v",
                          "3c0846827602c6ded4e27f9e9bf19978", 3, true);
  const RemoteEntry upper(texts, "p", "354D65E0-5C22-4E83-9886-6F3C53297D8F", "v",
                          "3C0846827602C6DED4E27F9E9BF19978", 3, true);
  EXPECT_TRUE(lower.HashIs("3c0846827602c6ded4e27f9e9bf19978"));
  EXPECT_FALSE(lower.HashIs("3C0846827602C6DED4E27F9E9BF19978"));
  EXPECT_FALSE(upper.HashIs("3c0846827602c6ded4e27f9e9bf19978"));
  EXPECT_FALSE(lower.HashIs("3c0846827602c6ded4e27f9e9bf1997"));
  EXPECT_FALSE(lower.SameEntryId(upper));
  EXPECT_FALSE(lower == upper);

  // Equal texts are equal whichever arena holds them; the path, the size
  // and completeness count too.
  TextArena other;
  const RemoteEntry lower_again(other, std::string("p"), "354d65e0-5c22-4e83-9886-6f3c53297d8f",
                                "v", "3c0846827602c6ded4e27f9e9bf19978", 3, true);
  EXPECT_EQ(lower_again, lower);
  const RemoteEntry upper_again(other, "p", "354D65E0-5C22-4E83-9886-6F3C53297D8F", "v",
                                "3C0846827602C6DED4E27F9E9BF19978", 3, true);
  EXPECT_EQ(upper_again, upper);
  EXPECT_TRUE(upper_again.SameEntryId(upper));
  EXPECT_FALSE(RemoteEntry(other, "q", lower.EntryId(), "v", lower.Hash(), 3, true) == lower);
  EXPECT_FALSE(RemoteEntry(other, "p", lower.EntryId(), "v", lower.Hash(), 4, true) == lower);
  EXPECT_FALSE(RemoteEntry(other, "p", lower.EntryId(), "v", lower.Hash(), 3, false) == lower);
}

}  // namespace
}  // namespace ork::transfer
