#include "transfer/file_claims.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ork::transfer {
namespace {

// The first position to claim a file keeps it; claiming it again for the
// same position is no conflict; the same inode on another device is
// another file.
TEST(FileClaimsTest, FirstClaimHolds) {
  FileClaims claims(4);
  EXPECT_EQ(claims.Holder(1, 10), std::nullopt);
  EXPECT_EQ(claims.Claim(1, 10, 2), std::nullopt);
  EXPECT_EQ(claims.Claim(1, 10, 2), std::nullopt);
  EXPECT_EQ(claims.Claim(1, 10, 3), 2u);
  EXPECT_EQ(claims.Holder(1, 10), 2u);
  EXPECT_EQ(claims.Claim(2, 10, 3), std::nullopt);
  EXPECT_EQ(claims.Holder(2, 10), 3u);
  EXPECT_EQ(claims.Claim(1, 11, 0), std::nullopt);
  EXPECT_THROW(claims.Claim(1, 12, 0), std::logic_error);
}

// Many claims (the table grows several times): each file keeps its first
// holder, consecutive inode numbers included.
TEST(FileClaimsTest, ManyFilesKeepTheirHolders) {
  constexpr size_t kFiles = 50000;
  FileClaims claims(2 * kFiles);
  for (size_t i = 0; i < kFiles; ++i) {
    ASSERT_EQ(claims.Claim(7, 1000 + i, i), std::nullopt) << i;
  }
  for (size_t i = 0; i < kFiles; ++i) {
    ASSERT_EQ(claims.Claim(7, 1000 + i, kFiles + i), i) << i;
    ASSERT_EQ(claims.Holder(7, 1000 + i), i);
  }
  EXPECT_EQ(claims.Holder(7, 999), std::nullopt);
  EXPECT_EQ(claims.Holder(8, 1000), std::nullopt);
}

}  // namespace
}  // namespace ork::transfer
