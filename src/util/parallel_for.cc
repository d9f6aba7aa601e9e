/*
 * Indexes are handed out through one shared atomic counter, so a faster thread takes more of them.
 */
#include "util/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace ork {

void ParallelFor(size_t begin, size_t end, size_t workers,
                 const std::function<void(size_t)>& work) {
  if (begin >= end) return;
  std::atomic<size_t> next{begin};
  auto run = [&] {
    for (size_t i = next.fetch_add(1); i < end; i = next.fetch_add(1)) work(i);
  };
  const size_t n = std::clamp<size_t>(workers, 1, end - begin);
  // Declared after next and run, so its destructor joins the threads before the variables they
  // reference go away.
  std::vector<std::jthread> threads;
  threads.reserve(n - 1);
  for (size_t t = 1; t < n; ++t) threads.emplace_back(run);
  run();  // the caller's thread is one of them
}

}  // namespace ork
