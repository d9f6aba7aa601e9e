/*
 * Checks the MD5 digest against fixed pairs of input and hash, then takes one digest through
 * updates, resets, a finish and a move. A digest comes from Md5::New as a Result, which is tested
 * before use. Update and Reset return an Error that is true on failure, so ASSERT_FALSE around
 * them means success.
 */
#include "transfer/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace ork::transfer {
namespace {

// Hex MD5 of `data` in one call.
Result<std::string> Md5Hex(std::string_view data) {
  Result<Md5> md = Md5::New();
  if (!md) return md.error();
  if (Error err = md->Update(data)) return err;
  // HexSum is read before Finish so that one digest yields both values. A mismatch becomes an
  // error, which stops KnownVectors with both hashes in its text.
  std::string running = md->HexSum();
  std::string finished = md->Finish();
  if (running != finished) return Error::New("HexSum " + running + " but Finish " + finished);
  return finished;
}

TEST(Md5, KnownVectors) {
  // The length 3 keeps the NUL inside "a\0b"; without it the string would end after "a".
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, want] : cases) {
    Result<std::string> got = Md5Hex(in);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, want) << in;
  }
}

TEST(Md5, HexSumKeepsRunningAndResetStartsOver) {
  Result<Md5> md = Md5::New();
  ASSERT_TRUE(md.ok()) << md.error().Text();
  EXPECT_EQ(md->HexSum(), "d41d8cd98f00b204e9800998ecf8427e");
  ASSERT_FALSE(md->Update("a"));
  EXPECT_EQ(md->HexSum(), "0cc175b9c0f1b6a831c399e269772661");
  // "a" and then "bc" must give the hash of "abc", which shows that the HexSum between them did
  // not close the digest.
  ASSERT_FALSE(md->Update("bc"));
  EXPECT_EQ(md->HexSum(), "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_FALSE(md->Reset());
  ASSERT_FALSE(md->Update("a"));
  EXPECT_EQ(md->HexSum(), "0cc175b9c0f1b6a831c399e269772661");

  EXPECT_EQ(md->Finish(), "0cc175b9c0f1b6a831c399e269772661");
  ASSERT_FALSE(md->Reset());  // usable again after Finish
  ASSERT_FALSE(md->Update("a"));

  Md5 moved = std::move(*md);
  EXPECT_EQ(moved.HexSum(), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_TRUE(md->Update("x"));  // the moved-from digest refuses work
  EXPECT_EQ(md->HexSum(), "");
  EXPECT_EQ(md->Finish(), "");
}

}  // namespace
}  // namespace ork::transfer
