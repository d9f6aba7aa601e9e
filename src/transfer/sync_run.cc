/*
 * Carries out the jobs of a sync plan on workers and gathers what they gave into one SyncOutcome.
 * RunSync hands RunJobs three callbacks into a single SyncRun: one runs a job by its index, one
 * names it, one tallies its result. A create or update opens its local file and passes it to the
 * entry operations, while a delete needs only the listed entry. Workers read the plan, walk and
 * listing in common; the totals change only in Ended.
 */
#include "transfer/sync_run.h"

#include <algorithm>

#include "transfer/hash_cache.h"
#include "transfer/remote_path.h"
#include "transfer/source_file.h"
#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

// Holds references only, so everything passed in must outlive the run. Job indexes are valid only
// for the walk and listing the plan was made from.
class SyncRun {
 public:
  SyncRun(const Session& session, const std::string& dir_arg, const DirListing& tree,
          const std::vector<RemoteEntry>& remote, const std::vector<SyncJob>& jobs,
          TransferProgress& progress, const SyncRunOptions& options)
      : session_(session),
        dir_arg_(dir_arg),
        tree_(tree),
        remote_(remote),
        jobs_(jobs),
        progress_(progress),
        options_(options) {}

  // The path a job names its file or entry by.
  std::string Path(size_t i) const {
    const SyncJob& job = jobs_[i];
    // A create has no remote index and a delete no local one (both are kNoIndex), so the side is
    // picked by action before anything is indexed.
    return std::string(job.action == JobAction::kCreate ? tree_.files[job.local].RemotePath()
                                                        : remote_[job.remote].Path());
  }

  Result<EntryOutcome> Run(size_t i) {
    const SyncJob& job = jobs_[i];
    const std::string path = Path(i);
    // A delete has no file, so its size is -1: it is not announced as started, and FileDone gets
    // 0. A 300-byte update reports 300 to both calls, even when it fails.
    const int64_t size = job.local == kNoIndex ? -1 : tree_.files[job.local].size;
    if (job.action != JobAction::kDelete) progress_.Started(path, size);
    Result<EntryOutcome> outcome = RunJob(job, path);
    progress_.FileDone(std::max<int64_t>(size, 0));
    return outcome;
  }

  // Called under the round's lock.
  void Ended(size_t i, const Result<EntryOutcome>& outcome, SyncOutcome& out) const {
    const SyncJob& job = jobs_[i];
    if (options_.rows) options_.rows->Decided(i, RowAction(job, outcome), Path(i));
    // The row goes out before this check, so a failed job still reaches rows, with an empty
    // action, but adds to no total.
    if (!outcome) {
      out.failed.emplace_back(Path(i), outcome.error().Text());
      return;
    }
    if (outcome->retyped) ++out.retyped;
    switch (job.action) {
      case JobAction::kCreate:
        ++out.added;
        break;
      case JobAction::kUpdate:
        ++(outcome->unchanged ? out.unchanged : out.updated);
        break;
      default:
        ++out.deleted;
        break;
    }
    if (outcome->entry) {
      const api::Entry& e = *outcome->entry;
      if (options_.keep_results) {
        out.results.push_back(ReleaseEntry{e.Path.value_or(""), e.Entryid, e.CurrentVersionid});
      }
      out.bytes += outcome->bytes;
    } else if (outcome->unchanged && options_.keep_results) {
      // Found holding the file before anything was sent: the entry listed.
      const RemoteEntry& e = remote_[job.remote];
      out.results.push_back(ReleaseEntry{std::string(e.Path()), e.EntryId(), e.VersionId()});
    }
  }

 private:
  // What a plan's row says the job does; nothing for an unchanged file or a
  // job that failed.
  static std::string_view RowAction(const SyncJob& job, const Result<EntryOutcome>& outcome) {
    if (!outcome) return {};
    switch (job.action) {
      case JobAction::kCreate:
        return "add";
      case JobAction::kUpdate:
        return outcome->unchanged ? "" : "update";
      default:
        return "delete";
    }
  }

  Result<EntryOutcome> RunJob(const SyncJob& job, const std::string& path) {
    if (job.action == JobAction::kDelete) {
      if (Error err = deleteEntry(session_, remote_[job.remote].EntryId(), path,
                                  {.dry_run = options_.dry_run})) {
        return err;
      }
      return EntryOutcome{};
    }
    // A file the cache vouches for is not read, so --retype (which needs its
    // type) reads it anyway.
    if (job.action == JobAction::kUpdate && options_.vouched && !options_.retype &&
        options_.vouched->Holds(job.local, tree_.files[job.local].size, remote_[job.remote])) {
      session_.Printf("Skipped updating entry (no change): %s\n", OneLine(path).c_str());
      // With no entry set, Ended takes the release result from the listing instead.
      return EntryOutcome{std::nullopt, 0, /*unchanged=*/true};
    }
    // Opened inside the job and closed when it returns, so open files grow with the running jobs,
    // not with the tree.
    auto file = OpenLocal(job.local);
    if (!file) return file.error();
    EntryWrite write;
    write.dry_run = options_.dry_run;
    write.retype = options_.retype;
    if (job.action == JobAction::kCreate) return createEntry(session_, path, *file, write);
    return updateEntry(session_, ExistingEntry::From(remote_[job.remote]), path, *file, write);
  }

  // The file the walk found, opened below the folder it walked; messages
  // name it by the directory argument joined with its path.
  Result<SourceFile> OpenLocal(size_t i) const {
    const DirListing::Place at = tree_.Where(i);
    const std::string below(tree_.files[i].Local());
    auto file =
        SourceFile::OpenAt(at.fd, std::string(at.path), CleanLocalPath(dir_arg_ + "/" + below));
    // Its hash is recorded as it is read (getEntryFromFile).
    if (file && session_.hash_cache && session_.hash_cache->writing()) {
      // Keyed by the walk's root and the path below it, not by the name shown in messages.
      file->set_cache_key(HashCache::Key(tree_.root_path, below));
    }
    return file;
  }

  const Session& session_;
  const std::string& dir_arg_;
  const DirListing& tree_;
  const std::vector<RemoteEntry>& remote_;
  const std::vector<SyncJob>& jobs_;
  TransferProgress& progress_;
  const SyncRunOptions& options_;
};

}  // namespace

SyncOutcome RunSync(const Session& session, const std::string& dir_arg, const DirListing& tree,
                    const std::vector<RemoteEntry>& remote, const SyncPlan& plan,
                    TransferProgress& progress, const SyncRunOptions& options) {
  SyncRun run(session, dir_arg, tree, remote, plan.jobs, progress, options);
  SyncOutcome out;
  // With 5 jobs of which 2 are deletes, FirstDelete is 3, so jobs 3 and 4 come after 0 to 2. The
  // callbacks capture run and out by reference; both live until RunJobs has returned.
  out.errors = RunJobs(
      JobRound{plan.jobs.size(), plan.FirstDelete(), options.workers}, {},
      [&run](size_t i) { return run.Run(i); }, [&run](size_t i) { return run.Path(i); },
      [&run, &out](size_t i, const Result<EntryOutcome>& outcome) { run.Ended(i, outcome, out); });
  return out;
}

}  // namespace ork::transfer
