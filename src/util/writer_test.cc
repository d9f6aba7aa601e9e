#include "util/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace ork {
namespace {

// Records each Write call separately and notices overlapping calls.
class CallRecorder : public Writer {
 public:
  Result<size_t> Write(std::string_view data) override {
    if (busy.exchange(true)) overlapped = true;
    calls.emplace_back(data);
    std::this_thread::yield();
    busy = false;
    return data.size();
  }
  std::vector<std::string> calls;
  std::atomic<bool> busy{false};
  std::atomic<bool> overlapped{false};
};

TEST(SyncWriter, OneUnderlyingWritePerCallAndNoOverlap) {
  auto rec = std::make_shared<CallRecorder>();
  SyncWriter w(rec);
  constexpr int kThreads = 8, kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string line = "worker " + std::to_string(t) + " line " + std::to_string(i) + "\n";
        auto r = w.Write(line);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(*r, line.size());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(rec->overlapped);
  ASSERT_EQ(rec->calls.size(), size_t{kThreads * kPerThread});
  for (const auto& c : rec->calls) EXPECT_EQ(c.rfind("worker ", 0), 0u);
}

TEST(Writers, StringAndDiscard) {
  StringWriter s;
  ASSERT_TRUE(s.Write("ab").ok());
  ASSERT_TRUE(s.Write("c").ok());
  EXPECT_EQ(s.str(), "abc");
  DiscardWriter d;
  EXPECT_EQ(*d.Write("xyz"), 3u);
  EXPECT_EQ(StdoutWriter(), StdoutWriter());
  EXPECT_NE(StdoutWriter(), StderrWriter());
}

// Output that cannot be written is an error the writer remembers.
TEST(FdWriterTest, FailuresAreReturnedAndRemembered) {
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);  // the reader went away
  struct Case {
    const char* name;
    int fd;
    const char* want;
  };
  const Case cases[] = {
      {"full disk", full, "write: No space left on device"},
      {"closed file", 1000, "write: Bad file descriptor"},
      {"closed pipe, not standard output", fds[1], "write: Broken pipe"},
  };
  auto old = ::signal(SIGPIPE, SIG_IGN);
  for (const auto& c : cases) {
    FdWriter w(c.fd);
    EXPECT_FALSE(w.FirstError()) << c.name;
    auto r = w.Write("some output\n");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
    EXPECT_FALSE(w.Write("more\n").ok()) << c.name;
    EXPECT_EQ(w.FirstError().Text(), c.want) << c.name;
  }
  ::signal(SIGPIPE, old);
  ::close(full);
  ::close(fds[1]);
}

// A reader that goes away ends the process as SIGPIPE ends other tools,
// quietly, even when the signal is ignored.
TEST(FdWriterDeathTest, ClosedPipeEndsQuietly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(2);
        ::close(fds[0]);
        ::signal(SIGPIPE, SIG_IGN);
        FdWriter w(fds[1], /*end_on_closed_pipe=*/true);
        (void)w.Write("line\n");
        ::_exit(3);  // not reached
      },
      ::testing::KilledBySignal(SIGPIPE), "^$");
}

}  // namespace
}  // namespace ork
