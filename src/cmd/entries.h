// The `entries` group. The small verbs live in entries.cc; the two large
// ones add themselves from files of their own. The entry session serves the
// `releases` group as well.
#pragma once

#include "api/records.h"
#include "cmd/root.h"
#include "transfer/entry_ops.h"

namespace ork::cmd {

/// The entry operations' view of the running command: a Session over
/// `cli`, `environmentID`, `bucketId`, the command's output writer and
/// `verbose`, with the default retry count.
transfer::Session NewEntrySession(Command& cmd);

/// Pre-run of every `entries` command: root pre-run, then the scope.
Error entriesPreRun(Command& cmd, const Args& args);

/// Adds "download [remote_path]" with its options (entries_download.cc).
void AddEntriesDownloadCommand(Command& entries);
/// Adds "sync [local_dir_path]" with its options (entries_sync.cc).
void AddEntriesSyncCommand(Command& entries);

}  // namespace ork::cmd
