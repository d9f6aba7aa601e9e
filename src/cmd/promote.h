// Promotion of a release into another bucket: `releases promote` starts one
// and follows it, `releases promotions status` follows one started earlier.
#pragma once

#include "cmd/root.h"

namespace ork::cmd {

/// Adds `promote` and the `promotions status` sub-group to `releases`.
void AddPromoteCommands(Command& releases);

}  // namespace ork::cmd
