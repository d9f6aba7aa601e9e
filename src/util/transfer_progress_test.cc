#include "util/transfer_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace ork {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = TransferProgress::Clock;

const Clock::time_point kT0 = Clock::time_point() + 1000s;

TEST(TransferProgressTest, OneFileShowsShareRateAndTimeLeft) {
  TransferProgress p(10 << 20, 0, kT0);
  p.Started("docs/big.bin");
  p.Moved(1 << 20);
  EXPECT_EQ(p.Render(200, kT0 + 1s),
            "1.0 MiB of 10.0 MiB (10%)  1.0 MiB/s  0:09 left  docs/big.bin");
  // Bytes already there count as done, not as moved.
  TransferProgress resumed(10 << 20, 0, kT0);
  resumed.Skipped(5 << 20);
  EXPECT_EQ(resumed.Render(200, kT0 + 1s), "5.0 MiB of 10.0 MiB (50%)  0 B/s  --:-- left");
}

// The rate is that of the last three seconds: a transfer that stalls shows
// 0 B/s three seconds later, however fast it went before.
TEST(TransferProgressTest, RateOverTheLastThreeSeconds) {
  TransferProgress p(0, 5, kT0);
  p.TransferBegan();
  Clock::time_point now = kT0;
  for (int i = 0; i < 40; ++i) {  // 10 s at 4 MiB/s, drawn every 250 ms
    now += 250ms;
    p.Moved(1 << 20);
    p.Render(200, now);
  }
  EXPECT_THAT(p.Render(200, now), HasSubstr("  4.0 MiB/s"));
  // Stalled: the rate falls as the window moves past the last bytes.
  std::string at_1s, at_3s;
  for (int i = 1; i <= 12; ++i) {
    now += 250ms;
    std::string line = p.Render(200, now);
    if (i == 4) at_1s = line;
    if (i == 12) at_3s = line;
  }
  EXPECT_THAT(at_1s, Not(HasSubstr("  0 B/s")));
  EXPECT_THAT(at_3s, HasSubstr("  0 B/s")) << at_3s;
  EXPECT_THAT(at_3s, Not(HasSubstr("hashing")));  // a stalled transfer is no hash
  // Bytes taken back after a failed attempt never make the rate negative.
  p.Moved(-(1 << 20));
  EXPECT_THAT(p.Render(200, now + 200ms), HasSubstr("  0 B/s"));
}

TEST(TransferProgressTest, HashingOnlyIsSaidSo) {
  TransferProgress p(3000, 3, kT0);
  {
    ProgressPhase hash(&p, ProgressPhase::kHash);
    EXPECT_EQ(p.Render(200, kT0 + 1s), "0/3 files  0 B of 2.9 KiB  hashing");
  }
  p.FileDone(1000);  // unchanged: done once hashed
  // Between two hashes, one of the last seconds still counts.
  EXPECT_EQ(p.Render(200, kT0 + 2s), "1/3 files  1000 B of 2.9 KiB  hashing");
  // Once a transfer runs, or bytes went out lately, the rate is shown.
  {
    ProgressPhase hash(&p, ProgressPhase::kHash);
    ProgressPhase transfer(&p, ProgressPhase::kTransfer);
    EXPECT_THAT(p.Render(200, kT0 + 3s), EndsWith("  0 B/s"));
  }
  p.Moved(500);
  {
    ProgressPhase hash(&p, ProgressPhase::kHash);
    EXPECT_THAT(p.Render(200, kT0 + 4s), HasSubstr(" B/s"));
  }
  // Nothing hashed for three seconds and nothing moving: no claim of hashing.
  EXPECT_THAT(p.Render(200, kT0 + 9s), EndsWith("  0 B/s"));
}

// While a file is only hashed, the line counts what the hash has read.
TEST(TransferProgressTest, HashingShowsHowFarTheHashGot) {
  constexpr int64_t kMiB = 1 << 20;
  TransferProgress one(800 * kMiB, 0, kT0);
  one.Started("huge.bin", 800 * kMiB);
  {
    ProgressPhase hash(&one, ProgressPhase::kHash);
    one.Hashed(412 * kMiB);
    EXPECT_EQ(one.Render(200, kT0 + 1s), "412.0 MiB of 800.0 MiB (51%)  hashing  huge.bin");
  }
  // Hashed bytes are not sent bytes: the upload starts from none.
  ProgressPhase transfer(&one, ProgressPhase::kTransfer);
  EXPECT_EQ(one.Render(200, kT0 + 2s), "0 B of 800.0 MiB (0%)  0 B/s  --:-- left  huge.bin");

  // Of many files, the hashes running now count on top of the files done.
  TransferProgress many(3000, 3, kT0);
  std::thread([&] {
    ProgressPhase hash(&many, ProgressPhase::kHash);
    many.Hashed(400);
    std::thread([&] {
      ProgressPhase other(&many, ProgressPhase::kHash);
      many.Hashed(100);
      EXPECT_EQ(many.Render(200, kT0 + 1s), "0/3 files  500 B of 2.9 KiB  hashing");
    }).join();
  }).join();
  EXPECT_EQ(many.Render(200, kT0 + 2s), "0/3 files  0 B of 2.9 KiB  hashing");
}

// The line names the file still in flight with the most bytes left, not
// the one begun last.
TEST(TransferProgressTest, TheNameIsTheFileWithTheMostBytesLeft) {
  constexpr int64_t kMiB = 1 << 20;
  TransferProgress p(802 * kMiB, 201, kT0);
  std::mutex mu;
  std::condition_variable cv;
  bool end = false;
  std::vector<std::thread> workers;
  // Each step runs on a worker of its own, which then keeps its file in
  // flight until the end of the test.
  auto step = [&](std::function<void()> work) {
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    workers.emplace_back([&, work, ran = std::move(ran)]() mutable {
      work();
      ran.set_value();
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return end; });
    });
    done.wait();
  };
  step([&] {
    p.Started("huge.bin", 800 * kMiB);
    p.Moved(100 * kMiB);
  });
  step([&] { p.Started("s98.bin", kMiB); });
  step([&] {
    p.Started("s100.bin", 2 * kMiB);
    p.FileDone(2 * kMiB);  // done: no longer in flight
  });
  step([&] { p.Started("s99.bin", kMiB); });
  EXPECT_THAT(p.Render(200, kT0 + 1s), EndsWith("  huge.bin"));
  step([&] {
    p.Started("s101.bin", 700 * kMiB + 1);
    p.Moved(1);
  });
  EXPECT_THAT(p.Render(200, kT0 + 2s), EndsWith("  s101.bin")) << "as many left: the latest";
  step([&] { p.Started("s102.bin", 701 * kMiB); });
  EXPECT_THAT(p.Render(200, kT0 + 3s), EndsWith("  s102.bin"));
  {
    std::lock_guard<std::mutex> lock(mu);
    end = true;
  }
  cv.notify_all();
  for (auto& t : workers) t.join();
}

// A file counts once: what its thread moved, then the rest when it is done.
TEST(TransferProgressTest, FilesCountOnceWhateverThreadDoesThem) {
  TransferProgress p(8 * 1000, 8, kT0);
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&p, w] {
      if (w % 2 == 0) p.Moved(600);  // half of them upload part of the file
      p.FileDone(1000);
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(p.done(), 8000);
  EXPECT_THAT(p.Render(200, kT0 + 1s), ::testing::StartsWith("8/8 files  7.8 KiB of 7.8 KiB  "));
}

TEST(TransferProgressTest, TheNameIsEscapedAndCutFromItsStart) {
  struct Case {
    const char* name;
    std::string file;
    int width;
    std::string line;
  };
  const std::string head = "0 B of 0 B  0 B/s  --:-- left";  // 29 columns
  for (const Case& c : std::initializer_list<Case>{
           {"fits", "a/b.txt", 80, head + "  a/b.txt"},
           {"escaped", "evil\x1b[2J.txt", 80, head + "  evil\\x1b[2J.txt"},
           {"cut from the start", "long/folder/name/file.txt", 50, head + "  ...r/name/file.txt"},
           {"never inside a character", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9/f.txt", 44,
            head + "  ...\xc3\xa9/f.txt"},
           {"no room left", "a/b.txt", 34, head},
       }) {
    SCOPED_TRACE(c.name);
    TransferProgress p(0, 0, kT0);
    p.Started(c.file);
    std::string line = p.Render(c.width, kT0 + 1s);
    EXPECT_EQ(line, c.line);
    EXPECT_LT(line.size(), static_cast<size_t>(c.width));
  }
}

TEST(TransferProgressTest, ElapsedTimes) {
  EXPECT_EQ(FormatElapsed(0s), "0.0s");
  EXPECT_EQ(FormatElapsed(3250ms), "3.2s");
  EXPECT_EQ(FormatElapsed(59900ms), "59.9s");
  EXPECT_EQ(FormatElapsed(65s), "1:05");
  EXPECT_EQ(FormatElapsed(3725s), "1:02:05");
}

}  // namespace
}  // namespace ork
