// The `entries` group. The small verbs live in entries.cc; the four large
// ones (sync, download, verify, pull) add themselves from files of their
// own. The entry session serves the `releases` group as well.
//
// Each verb runs over its options record and the run context (see
// cmd/run_context.h), so a test can call it without a command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "cmd/run_context.h"
#include "cmd/run_state.h"
#include "transfer/delete_guard.h"
#include "transfer/entry_ops.h"
#include "transfer/hash_cache.h"
#include "transfer/job_runner.h"
#include "transfer/local_files.h"
#include "transfer/plan_rows.h"
#include "transfer/remote_entry.h"

namespace ork::cmd {

struct EntriesCopyOptions {
  std::string labels;                      ///< --labels
  bool labels_given = false;               ///< --labels was on the command line
  std::string metadata;                    ///< --metadata
  bool metadata_given = false;             ///< --metadata was on the command line
  int64_t timeout = 0;                     ///< --timeout: seconds per upload; 0: no limit
  int64_t retry = transfer::DefaultRetry;  ///< --retry
};

struct EntriesUpdateOptions {
  std::string labels;               ///< --labels
  bool labels_given = false;        ///< --labels was on the command line
  std::string metadata;             ///< --metadata
  bool metadata_given = false;      ///< --metadata was on the command line
  std::string content_type;         ///< --content-type
  bool content_type_given = false;  ///< --content-type was on the command line
};

struct EntriesInfoOptions {
  std::string version;  ///< --version
};

struct EntriesDownloadOptions {
  std::string version;  ///< --version
  std::string output;   ///< --output: a file, or "-" for standard output; empty: the remote path
  bool resume = false;  ///< --continue
  int64_t timeout = 0;  ///< --timeout: seconds for the whole transfer; 0: no limit
};

/// What sync, verify and pull leave out of a tree, and keep whatever else.
struct FilterOptions {
  std::vector<std::string> exclude;  ///< every --exclude
  std::string exclude_from;          ///< --exclude-from FILE
  std::vector<std::string> include;  ///< every --include
};

struct EntriesSyncOptions {
  bool delete_missing = false;                  ///< --delete
  FilterOptions filter;                         ///< --exclude, --exclude-from, --include
  bool follow_links = false;                    ///< --follow-links
  bool retype = false;                          ///< --retype
  int64_t timeout = 0;                          ///< --timeout: seconds per upload; 0: no limit
  int64_t retry = transfer::DefaultRetry;       ///< --retry
  bool release = false;                         ///< --release
  std::string release_notes;                    ///< --release-notes
  std::string release_metadata;                 ///< --release-metadata
  bool release_metadata_given = false;          ///< --release-metadata was on the command line
  std::string badge;                            ///< --badge
  std::string max_delete;                       ///< --max-delete N or N%
  bool max_delete_given = false;                ///< --max-delete was on the command line
  bool rehash = false;                          ///< --rehash
  int64_t workers = transfer::kDefaultWorkers;  ///< --workers
  bool workers_given = false;                   ///< --workers was on the command line
};

struct EntriesVerifyOptions {
  FilterOptions filter;                         ///< --exclude, --exclude-from, --include
  bool follow_links = false;                    ///< --follow-links
  std::string from_release;                     ///< --from-release: compare with this release
  bool rehash = false;                          ///< --rehash
  int64_t workers = transfer::kDefaultWorkers;  ///< --workers
  bool workers_given = false;                   ///< --workers was on the command line
};

struct EntriesPullOptions {
  std::string from_release;                     ///< --from-release: a release's entries instead
  bool delete_missing = false;                  ///< --delete
  FilterOptions filter;                         ///< --exclude, --exclude-from, --include
  int64_t timeout = 0;                          ///< --timeout: seconds per file; 0: no limit
  int64_t retry = transfer::DefaultRetry;       ///< --retry
  std::string max_delete;                       ///< --max-delete N or N%
  bool max_delete_given = false;                ///< --max-delete was on the command line
  bool rehash = false;                          ///< --rehash
  int64_t workers = transfer::kDefaultWorkers;  ///< --workers
  bool workers_given = false;                   ///< --workers was on the command line
};

/// What a pull did, for a summary in another form than its lines.
struct PullSummary {
  size_t downloaded = 0;  ///< new local files
  size_t replaced = 0;    ///< local files given the entry's content
  size_t skipped = 0;     ///< local file already the entry's content
  size_t deleted = 0;
  size_t failed = 0;
  std::vector<std::string> failures;  ///< each failure's message, "<path>: <cause>", escaped
  int64_t bytes = 0;                  ///< content bytes received
  size_t left_out = 0;                ///< entries the filter leaves out
  double seconds = 0;
  bool ran = false;  ///< false when the pull was refused before any fetch
};

/// Adds `--max-delete N|N%` to a mirroring verb; a malformed value is a
/// usage error as the option is read. `what` names the things deleted
/// ("entries", "files").
void AddMaxDeleteOption(OptionSet& f, std::string* target, bool* given, const std::string& what);

/// Adds `--workers N` (1 to 64; default ORK_WORKERS, else 8) to a verb that
/// works on many files at once; a bad value is a usage error as the option
/// is read.
void AddWorkersOption(OptionSet& f, int64_t* target, bool* given, const std::string& what);
/// The count in force for a verb's --workers (the option, ORK_WORKERS, 8).
Result<int> WorkersInForce(int64_t option, bool given);

/// Adds `--from-release ID` to a verb that reads a release instead of the
/// bucket; an empty value (an unset script variable) is a usage error as
/// the option is read, never "no release".
void AddFromReleaseOption(OptionSet& f, std::string* target, const std::string& help);

/// The delete limit in force: the option when given, else ORK_MAX_DELETE.
Result<std::optional<transfer::DeleteLimit>> MaxDeleteLimit(const std::string& option, bool given);

/// Adds --exclude, --exclude-from and --include to a verb that walks or
/// fills a tree.
void AddFilterOptions(OptionSet& f, FilterOptions* o);
/// Adds --follow-links to a verb that walks a tree to send or compare it.
void AddFollowLinksOption(OptionSet& f, bool* target);

/// The rules the options give (--exclude-from read now), or its error.
Result<transfer::FilterRules> ReadFilterRules(const FilterOptions& o);

/// The walk of a tree sync or verify sends or compares: links to folders
/// inside the root followed, elsewhere only with --follow-links.
Result<transfer::WalkOptions> TreeWalkOptions(const FilterOptions& o, bool follow_links);

/// The walk's notes (folders passed over, ...), under --verbose.
void PrintWalkNotes(const RunContext& ctx, const transfer::DirListing& walked);

/// Adds `--rehash` to a verb that hashes local files.
void AddRehashOption(OptionSet& f, bool* target);

/// The hash cache of a run (ORK_HASH_CACHE, CI, --rehash; its notes under
/// --verbose), or the error of a malformed ORK_HASH_CACHE.
Result<std::unique_ptr<transfer::HashCache>> OpenHashCache(const RunContext& ctx, bool rehash);

/// Saves the cache when the run ends, whichever way.
class HashCacheSaver {
 public:
  explicit HashCacheSaver(transfer::HashCache* cache) : cache_(cache) {}
  ~HashCacheSaver() {
    if (cache_) cache_->Save();
  }
  HashCacheSaver(const HashCacheSaver&) = delete;
  HashCacheSaver& operator=(const HashCacheSaver&) = delete;

 private:
  transfer::HashCache* cache_;
};

/// The entry operations' view of a run: a Session over the context's
/// client, environment, bucket, output writer and `verbose`, with the
/// default retry count.
transfer::Session NewEntrySession(const RunContext& ctx);

Error entriesCommandList(RunContext& ctx, const NoOptions& options, const Args& args);
/// Uploads the local file args[0] to the remote path args[1]: creates the
/// entry, or updates the one there.
Error entriesCommandCopy(RunContext& ctx, const EntriesCopyOptions& options, const Args& args);
/// Sets the labels, the metadata and the content type given (at least one
/// of them) on the entry at args[0]; under dry-run only looks it up.
Error entriesCommandUpdate(RunContext& ctx, const EntriesUpdateOptions& options, const Args& args);
Error entriesCommandInfo(RunContext& ctx, const EntriesInfoOptions& options, const Args& args);
/// Deletes the entry at args[0]; under dry-run only looks it up.
Error entriesCommandDelete(RunContext& ctx, const NoOptions& options, const Args& args);

/// Downloads the entry at args[0] into a file or onto standard output,
/// resuming and checking it against the service's hash (entries_download.cc).
Error entriesCommandDownload(RunContext& ctx, const EntriesDownloadOptions& options,
                             const Args& args);

/// Makes the bucket mirror the local folder args[0], optionally deleting
/// what the folder lacks and creating a release (entries_sync.cc).
Error entriesCommandSync(RunContext& ctx, const EntriesSyncOptions& options, const Args& args);

/// Makes the local folder args[0] hold the bucket's (or a release's)
/// entries, optionally deleting local files that have none (entries_pull.cc).
Error EntriesCommandPull(RunContext& ctx, const EntriesPullOptions& options, const Args& args);
/// The pull itself; `summary` is filled also when it fails.
/// Under --dryrun with `rows`, each job's plan row goes there as it ends.
Error PullEntries(RunContext& ctx, const EntriesPullOptions& options, const std::string& dir,
                  PullSummary& summary, transfer::PlanRows* rows = nullptr);

/// Adds "download [remote_path]" with its options (entries_download.cc).
void AddEntriesDownloadCommand(Command& entries);
/// Adds "sync [local_dir_path]" with its options (entries_sync.cc).
void AddEntriesSyncCommand(Command& entries);
/// Adds "verify [local_dir_path]" with its options (entries_verify.cc).
void AddEntriesVerifyCommand(Command& entries);
/// Adds "pull [local_dir_path]" with its options (entries_pull.cc).
void AddEntriesPullCommand(Command& entries);

}  // namespace ork::cmd
