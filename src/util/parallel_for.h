// A fixed number of threads working through a range of indexes: each takes
// the next index until none is left. The caller's thread waits until every
// worker has been joined, so what the workers wrote is safe to read after.
#pragma once

#include <cstddef>
#include <functional>

namespace ork {

/// Calls `work(i)` for each i in [begin, end) on up to `workers` threads
/// (at least one; none when the range is empty) and returns once all are
/// joined. `work` must not throw.
void ParallelFor(size_t begin, size_t end, size_t workers, const std::function<void(size_t)>& work);

}  // namespace ork
