/*
 * Runs ParallelFor over a table of ranges and checks which indexes reached the callback and how
 * many threads made the calls.
 */
#include "util/parallel_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ork {
namespace {

TEST(ParallelForTest, EveryIndexOnceOnAtMostTheWorkersAsked) {
  struct Case {
    size_t begin, end, workers, max_threads;
  };
  const Case cases[] = {
      {0, 0, 8, 0},   {5, 5, 8, 0},    {7, 3, 8, 0},  // empty ranges call nothing
      {0, 1, 8, 1},   {0, 100, 0, 1},                 // no more threads than indexes; at least one
      {3, 200, 8, 8}, {0, 1000, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.begin) + ".." + std::to_string(c.end) + " on " +
                 std::to_string(c.workers));
    std::mutex mu;
    std::vector<size_t> seen;
    std::set<std::thread::id> threads;
    ParallelFor(c.begin, c.end, c.workers, [&](size_t i) {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(i);
      threads.insert(std::this_thread::get_id());
    });
    // Threads record indexes in no fixed order, so they are sorted before comparing; a vector,
    // unlike a set, keeps duplicates and so exposes an index run twice.
    std::sort(seen.begin(), seen.end());
    std::vector<size_t> want;
    for (size_t i = c.begin; i < c.end; ++i) want.push_back(i);
    EXPECT_EQ(seen, want);
    // Only an upper bound can be checked, since one thread may take several indexes before another
    // starts.
    EXPECT_LE(threads.size(), c.max_threads);
  }
}

}  // namespace
}  // namespace ork
