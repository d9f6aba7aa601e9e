/*
 * Runs the whole-file read through a table of cases on real entries in a temporary folder, and the
 * write loop against a pipe whose ends are closed step by step.
 */
#include "util/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/temp_folder.h"

namespace ork {
namespace {

using Status = SmallFile::Status;

TEST(ReadSmallRegularFileTest, OnlyARegularFileWithinTheLimitIsRead) {
  ::ork::testing::TempFolder dir{"fd-io"};
  dir.Write("small", "hello");
  dir.Write("big", std::string(70000, 'x'));  // more than one read's buffer
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("small", (dir.path() + "/link").c_str()), 0);
  struct Case {
    const char* name;
    size_t limit;
    int flags;
    Status want;
    int error;
    size_t size;
  };
  // The limit is inclusive: 5 bytes pass at limit 5 and fail at 4. O_NOFOLLOW makes the open
  // itself fail on the link, which is otherwise followed to its 5-byte target.
  const Case cases[] = {
      {"small", 5, 0, Status::kRead, 0, 5},
      {"small", 4, 0, Status::kTooLarge, 0, 0},
      {"big", 70000, 0, Status::kRead, 0, 70000},
      {"big", 69999, 0, Status::kTooLarge, 0, 0},
      {"missing", 10, 0, Status::kOpenFailed, ENOENT, 0},
      {"small/below", 10, 0, Status::kOpenFailed, ENOTDIR, 0},
      {"fifo", 10, 0, Status::kNotRegular, 0, 0},  // never waits for a writer
      {".", 10, 0, Status::kNotRegular, EISDIR, 0},
      {"link", 10, 0, Status::kRead, 0, 5},
      {"link", 10, O_NOFOLLOW, Status::kOpenFailed, ELOOP, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallFile got = ReadSmallRegularFile(dir.path() + "/" + c.name, c.limit, c.flags);
    EXPECT_EQ(got.status, c.want);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.bytes.size(), c.size);
  }
}

TEST(WriteAllTest, WritesEverythingOrTellsTheErrno) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(WriteAll(fds[1], "abc"), 0);
  // Zero-filled and longer than the 3 bytes read, so that the text ends in a null for the
  // comparison.
  char buf[8] = {};
  EXPECT_EQ(ReadRetrying(fds[0], buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "abc");
  ::close(fds[1]);
  // With the pipe drained and its write end closed, the read returns 0 instead of waiting.
  EXPECT_EQ(ReadRetrying(fds[0], buf, sizeof buf), 0);
  ::close(fds[0]);
  EXPECT_EQ(WriteAll(fds[1], "x"), EBADF);
  EXPECT_EQ(WriteAll(fds[1], ""), 0);  // nothing to write: no call
}

}  // namespace
}  // namespace ork
