// The decisions of a pull (a bucket or a release mirrored into a local
// folder), made before anything changes: which entry is fetched (or found
// unchanged once its local file is hashed), which entry fails without a
// request and why, which local file is deleted, which entry is skipped as
// hidden or excluded; or why the pull must not run at all. PlanPull is a
// pure function over the listing, the local walk and the skip rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/delete_guard.h"
#include "transfer/local_files.h"
#include "transfer/sync_plan.h"

namespace ork::transfer {

/// One job: kFetch (compare the local file with entry `remote`, fetch it
/// when it differs) or kDelete (with --delete, local file `local` that no
/// entry has). Lists of 4 billion or more are refused when indexed.
struct PullJob {
  JobAction action;
  uint32_t remote = kNoIndex;  ///< kFetch
  uint32_t local = kNoIndex;   ///< kDelete
};

/// An entry that fails without any request: `message` is the whole error,
/// "<path>: <cause>" with the path escaped.
struct PullFailure {
  size_t remote;
  std::string message;
};

struct PullPlan {
  /// Fetches in the listing's order, then deletes in walk order: the last
  /// `deletes` jobs, which run only once every fetch succeeded and no entry
  /// failed.
  std::vector<PullJob> jobs;
  size_t deletes = 0;
  /// Entries that fail as they are listed, in the listing's order.
  std::vector<PullFailure> failures;
  /// "Skipped hidden entry: /a/.env", "Skipped excluded entry: /b", in the
  /// listing's order (shown in verbose mode).
  std::vector<std::string> notes;
  size_t left_out = 0;       ///< entries the filter skips (each has a note)
  int64_t remote_bytes = 0;  ///< size of the entries of the fetch jobs
  size_t repeats = 0;        ///< identical repeats of an entry in the listing, dropped
  /// When set, the pull must change nothing and fail with this text; the
  /// jobs are then empty.
  std::optional<std::string> refusal;
  /// When set, the deletes exceed the limit (of the local files walked): a
  /// real run must change nothing and fail with this text; a dry run shows
  /// every job and then fails with it. The jobs are planned all the same.
  std::optional<std::string> delete_refusal;

  size_t FirstDelete() const { return jobs.size() - deletes; }
};

struct PullPlanOptions {
  bool delete_missing = false;  ///< --delete
  /// --max-delete (or ORK_MAX_DELETE) in force: see PullPlan::delete_refusal.
  std::optional<DeleteLimit> max_delete;
};

/// A name the service gives an entry or a version that may be part of a
/// local file name: 1 to 64 ASCII letters, digits and "-".
bool IsSafeId(const std::string& id);

/// Matches the listing with the local files (the walk of the folder, which
/// skipped hidden and excluded files itself) by path. An entry fails when
/// its path is not a clean remote path (empty, not what CleanRemotePath
/// makes of it, a control character or a byte that is not UTF-8), its ids cannot name a file, its
/// content is not complete (an unfinished upload) or has no hash or size, or its path is a folder
/// of another entry's path (both fail). An entry that `filter` skips is only noted. With
/// `delete_missing`, every local file whose path no listed entry has is deleted. Refuses a listing
/// that names one entry twice with different contents or two entries at one path.
PullPlan PlanPull(const std::vector<RemoteEntry>& remote, const std::vector<LocalFile>& local,
                  const PathFilter& filter, const PullPlanOptions& options);

}  // namespace ork::transfer
