// The entry operations' view of the running command: its client, scope,
// output writer and the global options, gathered once the pre-run settled
// them.
#pragma once

#include "cmd/root.h"
#include "transfer/entry_ops.h"

namespace ork::cmd {

/// A Session over `cli`, `environmentID`, `bucketId`, the command's output
/// writer and `verbose`, with the default retry count.
transfer::Session NewEntrySession(Command& cmd);

}  // namespace ork::cmd
