#include "transfer/md5.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "transfer/hash_writer.h"
#include "transfer/local_files.h"

namespace ork::transfer {
namespace {

using ork::testing::TempFolder;

// Hex MD5 of `data` in one call.
Result<std::string> Md5Hex(std::string_view data) {
  Result<Md5> md = Md5::New();
  if (!md) return md.error();
  if (Error err = md->Update(data)) return err;
  return md->HexSum();
}

TEST(Md5, KnownVectors) {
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
  ASSERT_FALSE(md->Update("bc"));
  EXPECT_EQ(md->HexSum(), "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_FALSE(md->Reset());
  ASSERT_FALSE(md->Update("a"));
  EXPECT_EQ(md->HexSum(), "0cc175b9c0f1b6a831c399e269772661");

  Md5 moved = std::move(*md);
  EXPECT_EQ(moved.HexSum(), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_TRUE(md->Update("x"));  // the moved-from digest refuses work
  EXPECT_EQ(md->HexSum(), "");
}

// More than one read buffer's worth, with a tail, hashed from several
// threads at once (the sync's workers do).
TEST(FileHash, StreamsLargeFilesConcurrently) {
  TempFolder tmp{"transfer"};
  std::string content(1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  const std::string path = tmp.Write("big", content);
  const std::string want = *Md5Hex(content);

  std::vector<std::string> got(8);
  std::vector<std::thread> workers;
  for (auto& slot : got) {
    workers.emplace_back([&slot, &path] {
      Result<std::string> h = FileHash(path);
      slot = h.ok() ? *h : h.error().Text();
    });
  }
  for (auto& w : workers) w.join();
  for (const std::string& h : got) EXPECT_EQ(h, want);
}

TEST(FileHash, EmptyAndErrors) {
  TempFolder tmp{"transfer"};
  Result<std::string> empty = FileHash(tmp.Write("empty", ""));
  ASSERT_TRUE(empty.ok()) << empty.error().Text();
  EXPECT_EQ(*empty, "d41d8cd98f00b204e9800998ecf8427e");

  Result<std::string> missing = FileHash(tmp / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open " + tmp / "missing" + ": No such file or directory");

  Result<std::string> dir = FileHash(tmp.path());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().Text(), "read " + tmp.path() + ": Is a directory");

  // A FIFO in the tree must not block the hashing worker.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  for (const Error& fifo :
       {FileHash(tmp / "fifo").error(), FileHashAndType(tmp / "fifo").error()}) {
    EXPECT_EQ(fifo.Text(), "open " + tmp / "fifo" + ": not a regular file");
  }
}

class FailingWriter final : public Writer {
 public:
  Result<size_t> Write(std::string_view) override { return Error::New("disk full"); }
};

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
    EXPECT_EQ(w.Sum(), c.sum);
    w.CloseQuietly();  // nothing to close here
  }
}

TEST(FileWriter, WritesClosesOnceAndRefusesAfterwards) {
  TempFolder tmp{"transfer"};
  const std::string path = tmp / "out";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  auto file = std::make_shared<FileWriter>(fd);
  HashWriter w{file, std::move(*Md5::New())};
  const std::string data(300000, 'z');
  Result<int64_t> n = w.Write(data);
  ASSERT_TRUE(n.ok()) << n.error().Text();
  EXPECT_EQ(*n, static_cast<int64_t>(data.size()));
  EXPECT_EQ(w.Sum(), *Md5Hex(data));

  w.CloseQuietly();
  EXPECT_EQ(file->fd(), -1);
  EXPECT_FALSE(file->Close());  // a second close is a no-op
  Result<size_t> after = file->Write("x");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().Text(), "write: file already closed");
  Result<std::string> back = FileHash(path);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, *Md5Hex(data));
}

}  // namespace
}  // namespace ork::transfer
