// The engine of `entries pull`: the jobs PlanPull planned, carried out on
// the job round's workers (transfer/job_runner.h). A fetch job looks at the
// local file (transfer/pull_guard.h): the entry's content already, or a file
// the pull may replace (its own by the record, transfer/pull_record.h, or
// any with --force), or refused before any byte is fetched. The content
// streams (transfer/fetch.h) into a hidden temporary file beside it, named
// after the entry and the version so that a later run resumes it, is
// checked against the listed hash and size, and only then renamed over the
// target, the intent written to the record first: a local file is only ever
// replaced by verified content, and only while it is the pull's own. Every
// open, folder creation and removal resolves the entry's path beneath the
// folder's handle without following links (transfer/beneath.h). Deletions
// run last, only when every entry succeeded, and delete only the pull's own
// files; the folders they emptied go after them. The record is written
// once the jobs are over.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/entry_ops.h"
#include "transfer/hash_cache.h"
#include "transfer/job_runner.h"
#include "transfer/local_files.h"
#include "transfer/plan_rows.h"
#include "transfer/pull_plan.h"
#include "transfer/pull_record.h"
#include "transfer/remote_entry.h"
#include "transfer/vouched_hashes.h"
#include "util/error.h"
#include "util/transfer_progress.h"
#include "util/unique_fd.h"

namespace ork::transfer {

/// The folder a pull fills, made when missing (not in a dry run) and
/// opened; an invalid handle in a dry run into a folder that does not
/// exist. "No directory specified!" for an empty `dir`.
Result<UniqueFd> OpenPullFolder(const std::string& dir, bool dry_run);

/// True when the two open descriptors name one file.
bool SameFile(int a, int b);

struct PullRunOptions {
  bool dry_run = false;
  bool force = false;    ///< --force: replace and delete files that are not the pull's own
  bool verbose = false;  ///< a retried fetch is logged
  int retry = DefaultRetry;
  std::chrono::seconds timeout{0};  ///< each fetch's limit; zero: none
  int workers = kDefaultWorkers;
  /// A local file is compared by what `vouches` says where it can, and the
  /// hash of one read is recorded in `hash_cache` under its path below
  /// `root_path` (the folder's absolute path); both optional.
  HashCache* hash_cache = nullptr;
  const PullVouches* vouches = nullptr;
  std::string root_path;
  /// When set, each job's row ("download", "replace", "refuse", "delete";
  /// none for a file already the entry's content) goes there as it ends.
  PlanRows* rows = nullptr;
};

/// What a pull's jobs gave, read once every worker has been joined.
struct PullOutcome {
  size_t downloaded = 0;  ///< new local files (under --dryrun: that would be)
  size_t replaced = 0;    ///< local files given the entry's content
  size_t skipped = 0;     ///< local file already the entry's content
  size_t deleted = 0;
  /// The plan's failures, then the jobs' ("<path>: <cause>"), as they happened.
  std::vector<Error> errors;
  int64_t bytes = 0;  ///< content bytes received
};

/// Runs `plan` into the folder open at `root` (-1 in a dry run into a
/// folder that does not exist), judging and keeping the files it places by
/// `record` (written at the end; its failure is one of the errors); once
/// every job succeeded, the temporary files of versions no longer listed
/// go from the folders the fetches opened. `progress` is told of every job.
PullOutcome RunPull(const Session& session, int root, const std::vector<RemoteEntry>& remote,
                    const std::vector<LocalFile>& local, const PullPlan& plan, PullRecord& record,
                    TransferProgress& progress, const PullRunOptions& options);

}  // namespace ork::transfer
