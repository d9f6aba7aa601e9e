// The `buckets` group's verbs and their options records, for the tree and
// for tests that run a verb without a command line.
#pragma once

#include <string>

#include "cmd/run_context.h"

namespace ork::cmd {

struct BucketsCreateOptions {
  std::string description;  ///< --description
  bool is_private = false;  ///< --private
};

struct PermissionsSetOptions {
  bool promote_only = false;  ///< --promote_only (required)
};

Error bucketsCommandList(RunContext& ctx, const NoOptions& options, const shell::Args& args);
Error bucketsCommandCreate(RunContext& ctx, const BucketsCreateOptions& options,
                           const shell::Args& args);
Error bucketsCommandInfo(RunContext& ctx, const NoOptions& options, const shell::Args& args);
Error bucketsCommandDelete(RunContext& ctx, const NoOptions& options, const shell::Args& args);
/// Sets the bucket's promote-only permission: updates its own "write"
/// record when there is one, creates it otherwise.
Error bucketsCommandUpdatePermission(RunContext& ctx, const PermissionsSetOptions& options,
                                     const shell::Args& args);

}  // namespace ork::cmd
