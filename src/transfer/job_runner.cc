/*
 * Settles the worker count: a given option wins, then the variable's text, then the default. Only
 * the text is parsed and range-checked here.
 */
#include "transfer/job_runner.h"

namespace ork::transfer {

Result<int> ParseWorkers(std::string_view text) {
  const Error bad = Error::New("want a whole number from 1 to " + std::to_string(kMaxWorkers));
  // Four digits at most keep the sum below 10000, so it cannot overflow; "0008" gives 8, "00008"
  // is refused.
  if (text.empty() || text.size() > 4) return bad;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return bad;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxWorkers) return bad;
  return value;
}

Result<int> WorkersInForce(std::optional<int64_t> option, const char* variable) {
  if (option) return static_cast<int>(*option);  // checked as the option was read
  if (!variable || !*variable) return kDefaultWorkers;
  auto workers = ParseWorkers(variable);
  if (!workers) {
    return Error::New("Error! " + std::string(kWorkersVariable) + ": " + workers.error().Text());
  }
  return *workers;
}

}  // namespace ork::transfer
