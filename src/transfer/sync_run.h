// The engine of `entries sync`: the jobs PlanSync planned, carried out on
// the job round's workers (transfer/job_runner.h) with the entry
// operations, the deletes last and only when every create and update
// succeeded: a mirror never loses an entry while its replacement failed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transfer/entry_ops.h"
#include "transfer/job_runner.h"
#include "transfer/local_files.h"
#include "transfer/plan_rows.h"
#include "transfer/remote_entry.h"
#include "transfer/sync_plan.h"
#include "transfer/vouched_hashes.h"
#include "util/error.h"
#include "util/transfer_progress.h"

namespace ork::transfer {

/// The release's view of an entry that a job gave back.
struct ReleaseEntry {
  std::string path;
  std::string entryid;
  std::string versionid;
};

/// What a sync's jobs gave, read once every worker has been joined.
struct SyncOutcome {
  int64_t added = 0, updated = 0, unchanged = 0, deleted = 0;
  int64_t retyped = 0;  ///< unchanged entries given the file's type (counted unchanged too)
  /// The failed jobs' paths with their causes, in the order they failed.
  std::vector<std::pair<std::string, std::string>> failed;
  /// The failures as errors, "<path>: <cause>", the first one first.
  std::vector<Error> errors;
  /// What the creates and updates gave back (keep_results), in the order
  /// they finished; an unchanged entry as it was listed.
  std::vector<ReleaseEntry> results;
  int64_t bytes = 0;  ///< uploaded
};

struct SyncRunOptions {
  bool dry_run = false;
  bool keep_results = false;  ///< what the jobs gave back, for a release
  bool retype = false;        ///< --retype (EntryWrite::retype); the listing kept types
  /// When set, each job's row ("add", "update", "delete"; none when
  /// unchanged or failed) goes there as it ends.
  PlanRows* rows = nullptr;
  int workers = kDefaultWorkers;
  /// What the hash cache vouches for, by walked file: an update whose file
  /// it vouches to hold the entry's bytes sends nothing and reads nothing.
  const VouchedHashes* vouched = nullptr;
};

/// Runs `plan`, made of `tree` (the walk of the directory argument
/// `dir_arg`, which messages name files by) and `remote`. `progress` is
/// told of every job.
SyncOutcome RunSync(const Session& session, const std::string& dir_arg, const DirListing& tree,
                    const std::vector<RemoteEntry>& remote, const SyncPlan& plan,
                    TransferProgress& progress, const SyncRunOptions& options);

}  // namespace ork::transfer
