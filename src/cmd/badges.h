// The `badges` group. What other groups need of it: badge names and the
// assignment of a badge to a release, shared by `badges add`,
// `releases create --badge` and `entries sync --badge`; and its verbs, for
// tests that run one without a command line.
#pragma once

#include <optional>
#include <string>

#include "api/records.h"
#include "cmd/run_context.h"
#include "util/error.h"

namespace ork::cmd {

/// One or more ASCII letters, digits, "-" or "_", and not a reserved name.
Error validateBadgeName(const std::string& name);

/// Assigns the badge `name` to `release_id` in the context's bucket, moving
/// it when it exists (after a question in interactive use; declining prints
/// "canceled." and is no error). The caller checks the name first. The
/// badge as assigned goes to `*assigned` when given (left empty when the
/// move was declined).
Error BadgeAdd(const RunContext& ctx, const std::string& name, const std::string& release_id,
               std::optional<api::Badge>* assigned = nullptr);

Error badgeCommandAdd(RunContext& ctx, const NoOptions& options, const shell::Args& args);
Error badgeCommandRemove(RunContext& ctx, const NoOptions& options, const shell::Args& args);
Error badgeCommandList(RunContext& ctx, const NoOptions& options, const shell::Args& args);

}  // namespace ork::cmd
