// The decisions of a directory sync, made before anything changes: which
// local file becomes which job, which remote entry is updated, deleted or
// left alone, and why; or why the sync must not run at all. PlanSync is a
// pure function over the bucket's listing and the local tree, so that what
// a sync will do can be shown, checked and tested apart from doing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/delete_guard.h"
#include "transfer/job_runner.h"
#include "transfer/local_files.h"
#include "transfer/path_index.h"
#include "transfer/remote_entry.h"

namespace ork::transfer {

/// A listing taken as a set: each entry once by id and once by path.
struct ListingIndex {
  /// Identical repeats of an entry (a page boundary that moved), dropped.
  std::vector<bool> repeat;
  size_t repeats = 0;
  /// Each path listed, at its entry's index.
  PathIndex by_path;
  /// Set when one id was listed with two contents or two entries share a
  /// path: "The service listed entry %s twice" (escaped). Nothing that
  /// compares the listing with anything may go on then.
  std::optional<std::string> refusal;
};
/// `remote` must outlive the index (its paths are viewed, not copied).
ListingIndex IndexListing(const std::vector<RemoteEntry>& remote);

/// Why a file or an entry gets the job it gets, or none.
enum class SyncReason : uint8_t {
  kNoEntry,      ///< create: no entry at the file's path
  kBothExist,    ///< update: the job compares the file with the entry
  kNoLocalFile,  ///< delete (with --delete), else left alone
  kUnreadable,   ///< left alone: below a local folder that could not be read
  kInvalidPath,  ///< left alone: the entry's path is not a clean remote path
  kLeftOut,      ///< left alone: the filter leaves its path out (hidden or excluded)
};

/// Jobs name files and entries by 32-bit indexes (a plan for a million
/// files is held whole); lists are refused beyond that (PathIndex).
inline constexpr uint32_t kNoIndex = UINT32_MAX;

/// One job: indexes into the listing and the local files PlanSync was given.
struct SyncJob {
  JobAction action;
  SyncReason reason;
  uint32_t remote = kNoIndex;  ///< update and delete
  uint32_t local = kNoIndex;   ///< create and update
};

/// A remote entry the sync leaves as it is (it is part of a release).
struct UntouchedEntry {
  uint32_t remote;
  SyncReason reason;
};

struct SyncCounts {
  size_t creates = 0;
  size_t updates = 0;
  size_t deletes = 0;
  size_t untouched = 0;
  size_t left_out = 0;      ///< untouched because the filter leaves their paths out
  size_t repeats = 0;       ///< identical repeats of an entry in the listing, dropped
  int64_t local_bytes = 0;  ///< size of the files of create and update jobs
};

struct SyncPlan {
  /// Updates in the listing's order, then creates in walk order, then
  /// deletes in the listing's order: the last `counts.deletes` jobs, which
  /// run only once every other job has succeeded.
  std::vector<SyncJob> jobs;
  /// In the listing's order.
  std::vector<UntouchedEntry> untouched;
  SyncCounts counts;
  /// When set, why the tree and the listing cannot be matched at all: the
  /// sync must change nothing (nor may anything that compares them go on);
  /// the jobs are then empty.
  std::optional<std::string> refusal;
  /// When set, the deletes exceed the limit (of the entries listed, less
  /// repeats): a real run must change nothing and fail with this text; a
  /// dry run runs every job and then fails with it. The jobs are planned
  /// all the same.
  std::optional<std::string> delete_refusal;

  /// The index of the first delete job (jobs.size() when there is none).
  size_t FirstDelete() const { return jobs.size() - counts.deletes; }
};

struct SyncPlanOptions {
  bool delete_missing = false;  ///< --delete
  /// --max-delete (or ORK_MAX_DELETE) in force: see SyncPlan::delete_refusal.
  std::optional<DeleteLimit> max_delete;
  /// Folders that could not be read (DirListing::unlisted): what the bucket
  /// holds below them is never deleted.
  std::vector<std::string> unreadable;
  /// When set, an entry whose path it leaves out is left alone (verify: the
  /// walk left such files out too, so neither side counts it). A sync
  /// passes none: there an entry whose file is hidden counts as missing.
  const PathFilter* leave_out = nullptr;
};

/// Matches the listing with the local files by remote path (exactly).
/// Refuses, before any change, a tree with a name that is not valid UTF-8
/// or whose path is empty once cleaned, two local files that would share one
/// remote path, a file whose path would be stored changed (blanks at its
/// ends: "%s: would be stored as %s; rename it or leave it out with
/// --exclude"), a listing that names one entry twice with different
/// contents or two entries at one path, and (with --delete) a listing entry
/// whose path is not a clean remote path. An entry whose path exists in the
/// local tree is never deleted.
SyncPlan PlanSync(const std::vector<RemoteEntry>& remote, const std::vector<LocalFile>& local,
                  const SyncPlanOptions& options);

}  // namespace ork::transfer
