// Promotion of a release into another bucket: `releases promote` starts one
// and follows it, `releases promotions status` follows one started earlier.
#pragma once

#include <chrono>
#include <string>

#include "cmd/root.h"

namespace ork::cmd {

/// Adds `promote` and the `promotions status` sub-group to `releases`.
void addPromoteCommands(Command& releases);

/// Polls the promotion `promotionId` of the run's bucket once a second
/// while less than `limit` has passed since the start (a limit of 0 or less
/// asks nothing): progress lines while it runs, the promoted release's
/// details once it is complete, the time-out text when the limit is reached.
/// A promotion that failed or that the service does not know is the error.
Error getPromoteStatus(Command& cmd, const std::string& promotionId, std::chrono::seconds limit);

}  // namespace ork::cmd
