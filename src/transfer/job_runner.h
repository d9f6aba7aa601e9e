// The job round of a sync or a pull: a fixed pool of workers taking the
// planned jobs by index, each job's outcome handed back under one lock in
// the order the jobs end, its error (named by the job's path) kept in that
// order too, so the first error recorded is the run's first failure; and
// the deletions last, only once every other job succeeded. Nothing a worker
// does waits for the caller's thread, which reads what was handed back only
// after every worker has been joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/log.h"
#include "util/parallel_for.h"
#include "util/terminal_text.h"

namespace ork::transfer {

/// How many jobs run at once unless a run says otherwise.
inline constexpr int kDefaultWorkers = 8;
/// The most a run may ask for (--workers).
inline constexpr int kMaxWorkers = 64;
/// The variable that sets the default of --workers.
inline constexpr const char* kWorkersVariable = "ORK_WORKERS";

/// A worker count as typed: a whole number from 1 to kMaxWorkers, or the
/// error "want a whole number from 1 to 64".
Result<int> ParseWorkers(std::string_view text);
/// The count in force: the option's when it was given, else the variable's
/// value (`variable`: its value, null when unset; empty counts as unset),
/// else kDefaultWorkers. A bad value of the variable: "Error! ORK_WORKERS:
/// want a whole number from 1 to 64".
Result<int> WorkersInForce(std::optional<int64_t> option, const char* variable);

/// What a planned job does, in sync and pull alike.
enum class JobAction : uint8_t {
  kCreate,  ///< a local file becomes a new entry (sync)
  kUpdate,  ///< an entry is compared with its local file, updated when they differ (sync)
  kFetch,   ///< a local file is compared with its entry, fetched when they differ (pull)
  kDelete,  ///< what the other side no longer has is deleted; always last
};

/// The jobs of a round: [0, count), of which [first_delete, count) delete.
struct JobRound {
  size_t count = 0;
  size_t first_delete = 0;
  int workers = kDefaultWorkers;
};

/// Runs `round`: `run(i)` on the workers gives job i's Result<T>; `ended(i,
/// outcome)` is called under the round's lock as each job ends, in that
/// order, after a failure was recorded as "<name(i)>: <cause>" (its cause
/// lines reported to the log at once). The deletions run only when no job
/// before them failed and `failed` (failures known before the round) is
/// empty. Returns the failures, `failed` first, then in the order they
/// happened.
template <class Run, class Name, class Ended>
std::vector<Error> RunJobs(const JobRound& round, std::vector<Error> failed, Run&& run, Name&& name,
                           Ended&& ended) {
  std::mutex mu;
  auto work = [&](size_t i) {
    auto outcome = run(i);
    std::lock_guard<std::mutex> lock(mu);
    if (!outcome) {
      ReportDiagnostics(outcome.error());
      failed.push_back(Wrap(outcome.error(), OneLine(name(i)) + ": "));
    }
    ended(i, outcome);
  };
  const size_t workers = static_cast<size_t>(round.workers < 1 ? 1 : round.workers);
  ParallelFor(0, round.first_delete, workers, work);
  // Nothing goes while anything failed: what failed may be what a deletion
  // would have replaced.
  if (failed.empty()) ParallelFor(round.first_delete, round.count, workers, work);
  return failed;
}

}  // namespace ork::transfer
