/*
 * Drives HashWriter directly, and HashingPipe with its thread, through tables that attach or omit
 * the destination and the digest and make either fail. Each row checks the error, the bytes that
 * arrived and the final digest, which together pin down the order of steps: the pipe writes before
 * it hashes, the writer hashes before it writes. A last test runs FileWriter on a real file and
 * reads the result back.
 */
#include "transfer/hash_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/temp_folder.h"
#include "transfer/file_digest.h"

namespace ork::transfer {
namespace {

using ork::testing::TempFolder;

class FailingWriter final : public Writer {
 public:
  Result<size_t> Write(std::string_view) override { return Error::New("disk full"); }
};

// Content spanning more blocks than the pipe keeps, so blocks are reused,
// with a tail that only Finish writes.
std::string ManyBlocks() {
  // Six full blocks plus 7 bytes, 6291463 in all; with four blocks allowed, the pipe has to reuse
  // one from the fourth flush on at the latest.
  std::string s(HashingPipe::kBlockSize * (HashingPipe::kBlocks + 2) + 7, '\0');
  // The pattern repeats every 251 bytes, which does not divide the block size, so swapped or
  // repeated blocks change the digest.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 131 % 251);
  return s;
}

std::string HexMd5(std::string_view data) {
  Result<Md5> md = Md5::New();
  // An empty string marks a failed digest; a real one has 32 hex digits, so the two cannot be
  // confused.
  if (!md || md->Update(data)) return "";
  return md->HexSum();
}

TEST(HashingPipe, HashCoversExactlyTheBytesWritten) {
  const std::string big = ManyBlocks();
  const std::string empty_md5 = "d41d8cd98f00b204e9800998ecf8427e";
  struct Case {
    const char* name;
    std::string content;
    bool buffer;
    bool hasher;
    bool broken_hasher;  // a moved-from digest: every update fails
    bool failing_buffer;
    const char* error;  // "" for success
    std::string written;
    std::string sum;
  };
  const Case cases[] = {
      {"small", "abc", true, true, false, false, "", "abc", HexMd5("abc")},
      {"many blocks", big, true, true, false, false, "", big, HexMd5(big)},
      {"no hasher", "abc", true, false, false, false, "", "abc", ""},
      {"no buffer", big, false, true, false, false, "", "", HexMd5(big)},
      {"hash fails", "abc", true, true, true, false, "md5: digest not initialised", "abc", ""},
      {"buffer fails", "abc", false, true, false, true, "disk full", "", empty_md5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created even when not attached, so rows without a destination can still check that it stayed
    // empty.
    auto sink = std::make_shared<StringWriter>();
    HashWriter w;
    if (c.buffer) w.Buffer = sink;
    if (c.failing_buffer) w.Buffer = std::make_shared<FailingWriter>();
    if (c.hasher) w.Hasher = std::move(*Md5::New());
    // The optional stays engaged around the moved-from digest, so Update is called and fails;
    // resetting it would only repeat the "no hasher" case.
    if (c.broken_hasher) Md5 taken = std::move(*w.Hasher);

    HashingPipe pipe(w);
    // Uneven pieces, so blocks are filled across calls.
    Error err;
    for (size_t at = 0; at < c.content.size() && !err; at += 100000) {
      err = pipe.Write(std::string_view(c.content).substr(at, 100000));
    }
    // Three bytes never fill a block, so the failing rows meet their error only here, in the final
    // flush or in the hash it queues.
    if (!err) err = pipe.Finish();
    if (*c.error) {
      EXPECT_EQ(err.Text(), c.error);
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
    EXPECT_FALSE(pipe.Finish()) << "a second Finish does nothing";
    EXPECT_TRUE(sink->str() == c.written) << sink->str().size() << " bytes written";
    // Read only after Finish has joined the hashing thread. A failed destination leaves the digest
    // of no bytes, since the block was never queued.
    EXPECT_EQ(w.Sum(), c.sum);
  }
}

// The writer's own operations, one write at a time: the hash comes first,
// and a failed hash leaves the destination untouched.
TEST(HashWriter, Table) {
  struct Case {
    const char* name;
    bool buffer;
    bool hasher;
    bool broken_hasher;  // a moved-from digest: every update fails
    bool failing_buffer;
    const char* error;  // "" for success
    const char* written;
    const char* sum;
  };
  const Case cases[] = {
      {"both", true, true, false, false, "", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"no hasher", true, false, false, false, "", "abc", ""},
      {"no buffer", false, true, false, false, "", "", "900150983cd24fb0d6963f7d28e17f72"},
      {"hash fails first", true, true, true, false, "md5: digest not initialised", "", ""},
      {"buffer fails", false, true, false, true, "disk full", "",
       "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<StringWriter>();
    HashWriter w;
    if (c.buffer) w.Buffer = sink;
    if (c.failing_buffer) w.Buffer = std::make_shared<FailingWriter>();
    if (c.hasher) w.Hasher = std::move(*Md5::New());
    if (c.broken_hasher) Md5 taken = std::move(*w.Hasher);

    Result<int64_t> n = w.Write("a");
    // Continues the same digest, so "a" and "bc" must sum to that of "abc".
    Error err = w.UnmarshalText("bc");
    if (*c.error) {
      ASSERT_FALSE(n.ok());
      EXPECT_EQ(n.error().Text(), c.error);
      EXPECT_EQ(err.Text(), c.error);
    } else {
      ASSERT_TRUE(n.ok()) << n.error().Text();
      EXPECT_EQ(*n, 1);
      EXPECT_FALSE(err) << err.Text();
    }
    EXPECT_EQ(sink->str(), c.written);
    // In the "buffer fails" row the sum still covers "abc", because each write updates the digest
    // before the destination refuses it.
    EXPECT_EQ(w.Sum(), c.sum);
    w.CloseQuietly();  // nothing to close here
  }
}

TEST(FileWriter, WritesClosesOnceAndRefusesAfterwards) {
  TempFolder tmp{"transfer"};
  const std::string path = tmp / "out";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  FileWriter file(fd);
  const std::string data(300000, 'z');
  Result<size_t> n = file.Write(data);
  ASSERT_TRUE(n.ok()) << n.error().Text();
  EXPECT_EQ(*n, data.size());

  EXPECT_FALSE(file.Close());
  EXPECT_EQ(file.fd(), -1);
  EXPECT_FALSE(file.Close());  // a second close is a no-op
  Result<size_t> after = file.Write("x");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().Text(), "write: file already closed");
  // Reads the file back by path, independently of the writer, to show that all 300000 bytes
  // arrived.
  Result<std::string> back = FileHash(path);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, HexMd5(data));
}

}  // namespace
}  // namespace ork::transfer
