/*
 * Rows arrive in the order the jobs end and leave in job order. Decided stores a row under the
 * mutex, Flush writes the unbroken run from next_, and Finish writes what waits behind a gap.
 */
#include "transfer/plan_rows.h"

#include "api/json_value.h"

namespace ork::transfer {

std::string PlanRow(std::string_view action, std::string_view path) {
  std::string out = "{\"action\":";
  api::AppendJsonString(out, action, true);
  out += ",\"path\":";
  api::AppendJsonString(out, path, true);
  out += "}";
  return out;
}

void PlanRows::Decided(size_t job, std::string_view action, std::string_view path) {
  std::lock_guard<std::mutex> lock(mu_);
  waiting_[job] = action.empty() ? std::string() : PlanRow(action, path);
  Flush();
}

void PlanRows::Flush() {
  // If job 1 decides first it waits; job 0 then releases both and next_ becomes 2.
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_;
       it = waiting_.erase(it), ++next_) {
    if (!it->second.empty()) (void)array_.Add(it->second);
  }
}

void PlanRows::Finish() {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [job, row] : waiting_) {
    if (!row.empty()) (void)array_.Add(row);
  }
  waiting_.clear();
  (void)array_.Begin();
}

}  // namespace ork::transfer
