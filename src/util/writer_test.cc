#include "util/writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ork {
namespace {

// Records each Write call separately and notices overlapping calls.
class CallRecorder : public Writer {
 public:
  Result<size_t> Write(std::string_view data) override {
    if (busy_.exchange(true)) overlapped_ = true;
    calls_.emplace_back(data);
    std::this_thread::yield();
    busy_ = false;
    return data.size();
  }
  std::vector<std::string> calls_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> overlapped_{false};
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
  EXPECT_FALSE(rec->overlapped_);
  ASSERT_EQ(rec->calls_.size(), size_t{kThreads * kPerThread});
  for (const auto& c : rec->calls_) EXPECT_EQ(c.rfind("worker ", 0), 0u);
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

}  // namespace
}  // namespace ork
