// Promotion of a release into another bucket: `releases promote` starts one
// and follows it, `releases promotions status` follows one started earlier.
#pragma once

#include <cstdint>
#include <string>

#include "cmd/run_context.h"
#include "cmd/run_state.h"

namespace ork::cmd {

struct ReleasesPromoteOptions {
  std::string target_bucket;       ///< --target_bucket (checked by the verb)
  std::string target_environment;  ///< --target_environment; empty: the context's
  std::string notes;               ///< --notes
  bool notes_given = false;        ///< --notes was on the command line (even empty)
  int64_t timeout = 60;            ///< --timeout, seconds of following the promotion
};

struct PromotionsStatusOptions {
  int64_t timeout = 60;  ///< --timeout, seconds of following the promotion
};

/// Starts promoting release args[0] of the context's bucket and follows it
/// for the options' time limit, which also limits the listing of the
/// promoted release's entries.
Error releasesCommandPromote(RunContext& ctx, const ReleasesPromoteOptions& options,
                             const shell::Args& args);
/// Follows the promotion args[0] of the context's bucket.
Error releasesCommandPromoteStatus(RunContext& ctx, const PromotionsStatusOptions& options,
                                   const shell::Args& args);

/// Adds `promote` and the `promotions status` sub-group to `releases`.
void AddPromoteCommands(Command& releases);

}  // namespace ork::cmd
