#include "transfer/file_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transfer/md5.h"
#include "transfer/test_tree.h"

namespace ork::transfer {
namespace {

using testing::TempTree;

TEST(FileHash, ThroughLinks) {
  TempTree tmp;
  tmp.Add({"d/", "f", "lf -> f", "ld -> d"});
  Result<std::string> via_link = FileHash(tmp / "lf");
  ASSERT_TRUE(via_link.ok()) << via_link.error().Text();
  EXPECT_EQ(*via_link, *FileHash(tmp / "f"));
  Result<std::string> dir = FileHash(tmp / "ld");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().Text(), "read " + tmp / "ld" + ": Is a directory");
}

// More than one read buffer's worth, with a tail, hashed from several
// threads at once (the sync's workers do).
TEST(FileHash, StreamsLargeFilesConcurrently) {
  TempTree tmp;
  std::string content(1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  const std::string path = tmp.Write("big", content);
  Result<Md5> md = Md5::New();
  ASSERT_TRUE(md.ok()) << md.error().Text();
  ASSERT_FALSE(md->Update(content));
  const std::string want = md->HexSum();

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
  TempTree tmp;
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

// The type is sniffed from the first 512 bytes the hash reads, and only from
// the bytes a shorter file has: no padding makes a short text binary.
TEST(FileHashAndType, SniffsTheBytesRead) {
  TempTree tmp;
  const struct {
    std::string content;
    const char* want;
  } cases[] = {
      {"0123456789", "text/plain; charset=utf-8"},
      {"a{}\n", "text/plain; charset=utf-8"},
      {"ab\x01", "application/octet-stream"},
      {std::string(600, 't'), "text/plain; charset=utf-8"},
      {"\x89PNG\r\n\x1A\n" + std::string(100, '\0'), "image/png"},
  };
  for (const auto& c : cases) {
    const std::string file = tmp.Write("f", c.content);
    Result<FileDigest> both = FileHashAndType(file);
    ASSERT_TRUE(both.ok()) << both.error().Text();
    EXPECT_EQ(both->type, std::optional<std::string>(c.want));
    EXPECT_EQ(both->hash, *FileHash(file));
  }
  Result<FileDigest> empty_both = FileHashAndType(tmp.Write("empty", ""));
  ASSERT_TRUE(empty_both.ok());
  EXPECT_EQ(empty_both->hash, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(empty_both->type.has_value());
  Result<FileDigest> missing = FileHashAndType(tmp / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open " + tmp / "missing" + ": No such file or directory");
}

// The size seen at open only spares the read that finds the end: a file
// that grew or shrank since, or whose size is a whole number of read
// buffers, is still hashed as it is when read.
TEST(DigestOpenFile, SizeAtOpenNeverCutsTheContent) {
  TempTree tmp;
  const std::string buffer_sized(256 * 1024, 'b');
  const struct {
    const char* name;
    std::string at_open;  // the content when opened
    std::string now;      // the content when read
  } cases[] = {
      {"unchanged", "hello", "hello"},
      {"grown", "hello", "hello, world"},
      {"grown past a buffer", "hello", std::string(300 * 1024, 'g')},
      {"shrunk", "hello, world", "hello"},
      {"emptied", "hello", ""},
      {"a whole buffer", buffer_sized, buffer_sized},
      {"a whole buffer, then grown", buffer_sized, buffer_sized + "tail"},
  };
  for (const auto& c : cases) {
    const std::string path = tmp.Write("f", c.at_open);
    Result<OpenedContent> file = OpenContentAt(AT_FDCWD, path, path);
    ASSERT_TRUE(file.ok()) << file.error().Text();
    EXPECT_EQ(file->size_at_open, static_cast<int64_t>(c.at_open.size())) << c.name;
    tmp.Write("f", c.now);  // rewrites in place: the open file sees it
    int64_t reported = 0;   // what a progress line would have been told
    Result<FileDigest> got = DigestOpenFile(file->fd.get(), path,
                                            {.size_at_open = file->size_at_open,
                                             .sniff_type = false,
                                             .hashed = [&reported](int64_t n) { reported += n; }});
    ASSERT_TRUE(got.ok()) << got.error().Text();
    Result<Md5> md = Md5::New();
    ASSERT_TRUE(md.ok());
    ASSERT_FALSE(md->Update(c.now));
    EXPECT_EQ(got->hash, md->Finish()) << c.name;
    EXPECT_EQ(got->size, static_cast<int64_t>(c.now.size())) << c.name;
    EXPECT_EQ(reported, got->size) << c.name;
    EXPECT_FALSE(got->type.has_value()) << c.name;  // not asked for
  }
}

}  // namespace
}  // namespace ork::transfer
