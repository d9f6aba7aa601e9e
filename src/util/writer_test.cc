#include "util/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <new>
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

// Many workers printing at once: every message reaches the underlying
// writer whole and once, calls never overlap, each worker's messages keep
// their order, and messages waiting for the writer never pile up past the
// backlog's bound.
TEST(SyncWriter, MessagesArriveWholeOnceAndInOrder) {
  auto rec = std::make_shared<CallRecorder>();
  SyncWriter w(rec);
  constexpr int kThreads = 8, kPerThread = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Some messages are long, so that the backlog fills now and then.
        std::string line = "worker " + std::to_string(t) + " line " + std::to_string(i) +
                           std::string(i % 50 == 0 ? 5000 : 10, '.') + "\n";
        auto r = w.Write(line);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(*r, line.size());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(rec->overlapped);
  std::vector<int> next(kThreads, 0);
  size_t lines = 0;
  for (const std::string& call : rec->calls) {
    ASSERT_FALSE(call.empty());
    ASSERT_EQ(call.back(), '\n') << "a call ends inside a message";
    EXPECT_LE(call.size(), SyncWriter::kMaxBacklog + 5100);
    for (size_t at = 0; at < call.size();) {
      const size_t end = call.find('\n', at);
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(call.c_str() + at, "worker %d line %d", &t, &i), 2)
          << call.substr(at, end - at);
      ASSERT_TRUE(t >= 0 && t < kThreads);
      EXPECT_EQ(i, next[t]++) << "worker " << t << " out of order";
      ++lines;
      at = end + 1;
    }
  }
  EXPECT_EQ(lines, size_t{kThreads * kPerThread});
}

// A caller alone passes its message on at once and gets the underlying
// writer's own answer, failure included.
TEST(SyncWriter, ALoneCallerGetsTheUnderlyingAnswer) {
  struct Failing : Writer {
    Result<size_t> Write(std::string_view) override { return Error::New("write: disk full"); }
  };
  auto rec = std::make_shared<CallRecorder>();
  SyncWriter ok(rec);
  ASSERT_EQ(*ok.Write("one\n"), 4u);
  ASSERT_EQ(*ok.Write("two\n"), 4u);
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"one\n", "two\n"}));
  SyncWriter failing(std::make_shared<Failing>());
  Result<size_t> r = failing.Write("x\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "write: disk full");
}

// An underlying writer that throws leaves the writer usable: the next
// message is written, not kept back for a caller that is gone.
TEST(SyncWriter, UsableAfterTheUnderlyingWriterThrew) {
  struct ThrowsOnce : Writer {
    Result<size_t> Write(std::string_view data) override {
      if (!thrown) {
        thrown = true;
        throw std::bad_alloc();
      }
      written.append(data);
      return data.size();
    }
    bool thrown = false;
    std::string written;
  };
  auto inner = std::make_shared<ThrowsOnce>();
  SyncWriter w(inner);
  EXPECT_THROW((void)w.Write("lost\n"), std::bad_alloc);
  ASSERT_EQ(*w.Write("kept\n"), 5u);
  EXPECT_EQ(inner->written, "kept\n");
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
