// The rows of a dry run's plan under --json: {"action": ..., "path": ...}
// in the plan's order, each written as soon as its job and every job
// before it have decided. Jobs end in any order on the workers; a job that
// ends early waits here (its row only) until the jobs before it have ended,
// so the plan is never held whole a second time.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "util/json_stream.h"

namespace ork::transfer {

class PlanRows {
 public:
  /// Rows go to `array` (begun by the first row, or by Finish).
  explicit PlanRows(JsonArrayWriter& array) : array_(array) {}

  /// Job `job` has decided: its row, or none when `action` is empty (an
  /// unchanged file). Safe to call from any thread; each job once.
  void Decided(size_t job, std::string_view action, std::string_view path);
  /// Writes the rows still waiting for a job that never ran (deletions held
  /// back after a failure), in order. The array is left for the caller to end.
  void Finish();

 private:
  void Flush();  // with mu_ held

  JsonArrayWriter& array_;
  std::mutex mu_;
  size_t next_ = 0;                        // the first job not yet written
  std::map<size_t, std::string> waiting_;  // rows of jobs after next_; "" for none
};

/// One row's JSON.
std::string PlanRow(std::string_view action, std::string_view path);

}  // namespace ork::transfer
