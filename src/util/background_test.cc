#include "util/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace ork {
namespace {

TEST(BackgroundTest, GetHandsOverTheResult) {
  Background<std::string> work([](const std::atomic<bool>&) { return std::string("done"); });
  EXPECT_EQ(work.Get(), "done");
}

// Leaving the scope early tells the work to stop and waits for it: the
// work sees the signal and nothing it uses is gone while it runs.
TEST(BackgroundTest, LeavingEarlyStopsAndJoins) {
  std::atomic<int> rounds{0};
  bool finished = false;
  {
    Background<int> work([&](const std::atomic<bool>& stop) {
      // Bounded: gives up after ten seconds even if never told to stop.
      for (int i = 0; i < 10000 && !stop; ++i) {
        ++rounds;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      finished = true;
      return 0;
    });
    for (int i = 0; i < 10000 && rounds == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_LT(rounds.load(), 10000);
}

}  // namespace
}  // namespace ork
