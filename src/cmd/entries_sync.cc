// `entries sync`: make the bucket mirror a local directory.
//
// The main thread walks the directory, collects the bucket's entries and
// plans every job up front (PlanSync: updates in the bucket's order, creates
// in walk order, deletes last), or refuses before any change, also when the
// plan deletes more than --max-delete allows. Eight workers take jobs by
// index and record what each job gave (an entry, bytes, or an error) under
// a short lock; nothing a worker does ever waits for the main thread. Only
// when every worker has been joined does the main thread read the outcomes.
// The deletes run in a second round, and only when every create and update
// succeeded: a mirror never loses an entry while its replacement failed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "cmd/entries.h"
#include "cmd/json_output.h"
#include "cmd/release_create.h"
#include "transfer/entry_ops.h"
#include "transfer/known_paths.h"
#include "transfer/local_files.h"
#include "transfer/remote_path.h"
#include "transfer/source_file.h"
#include "transfer/sync_plan.h"
#include "util/human_format.h"
#include "util/log.h"
#include "util/parallel_for.h"
#include "util/printf.h"
#include "util/status_line.h"
#include "util/terminal_text.h"
#include "util/transfer_progress.h"

namespace ork::cmd {
namespace {

constexpr int kWorkers = 8;

using transfer::LocalFile;
using transfer::RemoteEntry;
using transfer::SyncAction;
using transfer::SyncJob;

// The release's view of an entry that a job gave back.
struct ReleaseEntry {
  std::string path;
  std::string entryid;
  std::string versionid;
};

// What a sync did, for --json (docs/json.md): what the jobs that ran gave,
// the failed paths with why, and the release and badge once made.
struct SyncResult {
  int64_t added = 0, updated = 0, unchanged = 0, deleted = 0;
  std::vector<std::pair<std::string, std::string>> failed;  // path, error
  JsonObject made;                                          // "release", "badge"

  void Count(SyncAction action, const transfer::EntryOutcome& outcome) {
    switch (action) {
      case SyncAction::kCreate:
        ++added;
        break;
      case SyncAction::kUpdate:
        ++(outcome.unchanged ? unchanged : updated);
        break;
      case SyncAction::kDelete:
        ++deleted;
        break;
    }
  }
  JsonObject Json(bool dry_run, int64_t bytes, double seconds, size_t links_skipped) {
    std::sort(failed.begin(), failed.end());
    std::string failures = "[";
    for (const auto& [path, why] : failed) {
      if (failures.size() > 1) failures += ',';
      failures += JsonObject().String("path", path).String("error", why).str();
    }
    JsonObject object;
    object.Bool("dry_run", dry_run)
        .Int("added", added)
        .Int("updated", updated)
        .Int("unchanged", unchanged)
        .Int("deleted", deleted)
        .Int("failed", static_cast<int64_t>(failed.size()))
        .Raw("failures", failures + "]")
        .Int("bytes_uploaded", bytes)
        .Number("seconds", seconds)
        .Int("links_skipped", static_cast<int64_t>(links_skipped));
    return object.Merge(made);
  }
};

// What the workers hand back. Appends happen under the lock as each job
// ends, so errors line up in the order they happened (not in job order):
// the first error recorded is the first failure of the run.
struct SyncOutcomes {
  std::mutex mu;
  std::vector<Error> errors;
  std::vector<ReleaseEntry> results;
  std::atomic<int64_t> bytes{0};
  SyncResult result;
};

// "3 added, 1 updated, 40 unchanged, 0 deleted, 0 failed; 1.2 MiB in 3.4s (360.0 KiB/s)"
std::string SyncSummary(const SyncOutcomes& out, std::chrono::duration<double> elapsed) {
  const double bytes = static_cast<double>(out.bytes.load());
  const double rate = elapsed.count() > 0 ? bytes / elapsed.count() : 0;
  const SyncResult& r = out.result;
  return StringPrintf(
      "%lld added, %lld updated, %lld unchanged, %lld deleted, %zu failed; %s in %s (%s/s)",
      static_cast<long long>(r.added), static_cast<long long>(r.updated),
      static_cast<long long>(r.unchanged), static_cast<long long>(r.deleted), r.failed.size(),
      FormatByteSize(bytes).c_str(), FormatElapsed(elapsed).c_str(), FormatByteSize(rate).c_str());
}

// The progress line and the closing summary: on a terminal, unless quiet.
bool ShowProgress(const RunContext& ctx) { return !ctx.quiet && ctx.stderr_terminal; }

class SyncRun {
 public:
  // `dir_arg` is the directory argument, which messages name files by.
  SyncRun(const transfer::Session& session, std::string dir_arg, const transfer::DirListing& tree,
          const std::vector<RemoteEntry>& remote, const std::vector<SyncJob>& jobs,
          TransferProgress& progress, bool dry_run, bool keep_results)
      : session_(session),
        dir_arg_(std::move(dir_arg)),
        tree_(tree),
        remote_(remote),
        jobs_(jobs),
        progress_(progress),
        dry_run_(dry_run),
        keep_results_(keep_results) {}

  // Runs jobs [begin, end) on the workers and returns when all have been
  // joined.
  void Run(size_t begin, size_t end) {
    ParallelFor(begin, end, kWorkers, [this](size_t i) { Work(i); });
  }

  SyncOutcomes& outcomes() { return outcomes_; }

 private:
  void Work(size_t i) {
    const SyncJob& job = jobs_[i];
    const std::string path(job.action == SyncAction::kCreate ? tree_.files[job.local].Key()
                                                             : remote_[job.remote].Path());
    const int64_t size = job.local == transfer::kNoIndex ? -1 : tree_.files[job.local].size;
    if (job.action != SyncAction::kDelete) progress_.Started(path, size);
    Result<transfer::EntryOutcome> outcome = RunJob(job, path);
    progress_.FileDone(std::max<int64_t>(size, 0));
    std::lock_guard<std::mutex> lock(outcomes_.mu);
    if (!outcome) {
      // Its cause goes to the log now, as the job fails, not at the end.
      ReportDiagnostics(outcome.error());
      outcomes_.errors.push_back(Wrap(outcome.error(), OneLine(path) + ": "));
      outcomes_.result.failed.emplace_back(path, outcome.error().Text());
    } else {
      outcomes_.result.Count(job.action, *outcome);
    }
    if (outcome && outcome->entry) {
      const api::Entry& e = *outcome->entry;
      if (keep_results_) {
        outcomes_.results.push_back(
            ReleaseEntry{e.Path.value_or(""), e.Entryid, e.CurrentVersionid});
      }
      outcomes_.bytes += outcome->bytes;
    } else if (outcome && outcome->unchanged && keep_results_) {
      // Found holding the file before anything was sent: the entry listed.
      const RemoteEntry& e = remote_[job.remote];
      outcomes_.results.push_back(ReleaseEntry{std::string(e.Path()), e.EntryId(), e.VersionId()});
    }
  }

  Result<transfer::EntryOutcome> RunJob(const SyncJob& job, const std::string& path) {
    if (job.action == SyncAction::kDelete) {
      if (Error err =
              transfer::deleteEntry(session_, remote_[job.remote].EntryId(), path, dry_run_)) {
        return err;
      }
      return transfer::EntryOutcome{};
    }
    auto file = OpenLocal(job.local);
    if (!file) return file.error();
    transfer::EntryWrite write;
    write.dry_run = dry_run_;
    if (job.action == SyncAction::kCreate) {
      return transfer::createEntry(session_, path, *file, write);
    }
    return transfer::updateEntry(session_, transfer::ExistingEntry::From(remote_[job.remote]), path,
                                 *file, write);
  }

  // The file the walk found, opened below the folder it walked; messages
  // name it by the directory argument joined with its path.
  Result<transfer::SourceFile> OpenLocal(size_t i) const {
    const transfer::DirListing::Place at = tree_.Where(i);
    return transfer::SourceFile::OpenAt(
        at.fd, std::string(at.path),
        transfer::CleanLocalPath(dir_arg_ + "/" + std::string(tree_.files[i].Local())));
  }

  const transfer::Session& session_;
  const std::string dir_arg_;
  const transfer::DirListing& tree_;
  const std::vector<RemoteEntry>& remote_;
  const std::vector<SyncJob>& jobs_;
  TransferProgress& progress_;
  const bool dry_run_;
  const bool keep_results_;  // what the jobs gave back, for the release
  SyncOutcomes outcomes_;
};

// The release at the end of a sync: the untouched entries, then what the
// jobs gave back, in the order they finished. Under --json the release (the
// request under --dryrun) and the badge go into `made` instead of printed.
Error CreateSyncRelease(const RunContext& ctx, const EntriesSyncOptions& options,
                        const std::vector<RemoteEntry>& remote,
                        const std::vector<transfer::UntouchedEntry>& untouched,
                        const std::vector<ReleaseEntry>& results, JsonObject& made) {
  auto body = newReleaseCreate(options.release_notes, options.release_metadata,
                               options.release_metadata_given);
  if (!body) return body.error();
  std::vector<api::ReleaseentryCreate> entries;
  std::vector<api::Entry> shown;  // for the dry run
  entries.reserve(untouched.size() + results.size());
  auto add = [&](const std::string& path, const std::string& entryid,
                 const std::string& versionid) {
    api::ReleaseentryCreate rc;
    rc.Entryid = entryid;
    rc.Versionid = versionid;
    entries.push_back(std::move(rc));
    if (ctx.dry_run) {
      api::Entry e;
      e.Path = path;
      e.Entryid = entryid;
      e.CurrentVersionid = versionid;
      shown.push_back(std::move(e));
    }
  };
  for (const transfer::UntouchedEntry& u : untouched) {
    const RemoteEntry& e = remote[u.remote];
    add(std::string(e.Path()), e.EntryId(), e.VersionId());
  }
  for (const ReleaseEntry& e : results) add(e.path, e.entryid, e.versionid);
  body->Entries = std::move(entries);

  // The framework's usual limit, unless --timeout names one.
  const std::chrono::seconds limit =
      options.timeout != 0 ? std::chrono::seconds(options.timeout) : std::chrono::seconds(30);
  auto params = NewCreateReleaseParams(ctx.environmentID, ctx.bucketId, std::move(*body), limit);
  if (ctx.dry_run && ctx.json) {
    made.Record("release", params.Release.value_or(api::ReleaseCreate()));
    return {};
  }
  if (ctx.dry_run) return printReleaseDryRunInfo(ctx, params, shown);
  ReleaseMade release;
  Error err = ReleaseCreate(ctx, params, options.badge, std::chrono::seconds(options.timeout),
                            ctx.json ? &release : nullptr);
  if (release.release) made.Record("release", *release.release);
  if (release.badge) made.Record("badge", *release.badge);
  if (err && !err.As<BadgeAddError>()) return Wrap(err, "Error! Creating release ");
  return err;
}

}  // namespace

Error entriesCommandSync(RunContext& ctx, const EntriesSyncOptions& options, const Args& args) {
  const auto started = std::chrono::steady_clock::now();
  const std::string& dir = args.at(0);
  if (options.release && !options.badge.empty()) {
    if (Error err = validateBadgeName(options.badge)) return err;
  }
  auto delete_limit = MaxDeleteLimit(options.max_delete, options.max_delete_given);
  if (!delete_limit) return delete_limit.error();
  auto walk = TreeWalkOptions(options.filter, options.follow_links);
  if (!walk) return walk.error();

  transfer::Session session;
  auto walked = WalkWhileListing(
      ctx, dir, *walk, session,
      [&options](transfer::Session& s) {
        s.retry = static_cast<int>(std::clamp<int64_t>(options.retry, 0, 1000));
        s.upload_timeout = std::chrono::seconds(options.timeout);
      },
      [](const transfer::Session& s, const std::atomic<bool>& stop,
         const transfer::KnownPaths& known) {
        return transfer::CollectRemoteListing(s, &stop, &known);
      },
      [&ctx] { ctx.Println("Calculating..."); });
  if (!walked) return walked.error();
  const transfer::DirListing& local = walked->local;

  transfer::SyncPlanOptions plan_options;
  plan_options.delete_missing = options.delete_missing;
  plan_options.unreadable = local.unlisted;
  const std::vector<RemoteEntry>& entries = walked->remote.entries;
  const transfer::SyncPlan plan = transfer::PlanSync(entries, local.files, plan_options);
  if (plan.refusal) return Error::New("Error! " + *plan.refusal + "; nothing was changed");
  // Too many deletes: a real run changes nothing; a dry run shows every
  // job and then ends with the refusal the real run would give.
  std::optional<std::string> too_many;
  if (options.delete_missing) {
    const transfer::SyncCounts& c = plan.counts;
    too_many = transfer::EmptySideRefusal(c.deletes, c.creates + c.updates + c.untouched,
                                          transfer::DeleteSide::kEntries, *delete_limit);
    if (!too_many) {
      too_many = transfer::DeleteRefusal(c.deletes, entries.size() - c.repeats, *delete_limit);
    }
  }
  if (too_many && !ctx.dry_run) return Error::New(*too_many);

  TransferProgress progress(plan.counts.local_bytes, plan.jobs.size());
  session.progress = &progress;
  std::optional<StatusLine> line;
  if (ShowProgress(ctx)) {
    line.emplace([&progress, &line] { return progress.Render(line->Width()); },
                 StatusLine::OnStderr());
    line->Start();
  }
  SyncRun run(session, dir, local, entries, plan.jobs, progress, ctx.dry_run, options.release);
  run.Run(0, plan.FirstDelete());
  if (run.outcomes().errors.empty()) run.Run(plan.FirstDelete(), plan.jobs.size());
  if (line) line->Stop();
  SyncOutcomes& out = run.outcomes();
  // Under --json the run ends with its object, on a terminal with its
  // summary line; both also when it failed (the error follows).
  auto finish = [&](Error err) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    if (ctx.json) {
      PrintJson(ctx, out.result.Json(ctx.dry_run, out.bytes.load(), elapsed.count(),
                                     local.links_skipped));
    }
    if (ShowProgress(ctx) && !ctx.dry_run) LogLine(SyncSummary(out, elapsed));
    return err;
  };
  if (!out.errors.empty()) return finish(out.errors.front());
  if (too_many) return finish(Error::New(*too_many));
  ctx.Printf("Complete! Bytes uploaded: %lld\n", static_cast<long long>(out.bytes.load()));
  if (!options.release) return finish({});
  return finish(
      CreateSyncRelease(ctx, options, entries, plan.untouched, out.results, out.result.made));
}

void AddEntriesSyncCommand(Command& entries) {
  Command& sync = AddVerb<EntriesSyncOptions>(
      entries, "sync [local_dir_path]", "Sync Entries from local directory for current bucket",
      entriesCommandSync,
      [](OptionSet& f, EntriesSyncOptions& o) {
        f.Bool("delete", 'd', &o.delete_missing, false,
               "Entries that do not exist locally are deleted during sync.");
        AddMaxDeleteOption(f, &o.max_delete, &o.max_delete_given, "entries");
        AddFilterOptions(f, &o.filter);
        AddFollowLinksOption(f, &o.follow_links);
        f.Int64("timeout", 't', &o.timeout, 0,
                "Upload timeout in seconds (default is no timeout).");
        f.Int64("retry", 0, &o.retry, transfer::DefaultRetry,
                "Number of times to retry syncing a file (default is 3).");
        f.Bool("release", 'r', &o.release, false,
               "Creates a release containing the files that were synced.");
        f.String("release-notes", 'n', &o.release_notes, "",
                 "If release flag is set, notes associated with the release.");
        f.String("release-metadata", 'm', &o.release_metadata, "",
                 "If release flag is set, JSON metadata associated with this release.")
            .TrackChanged(&o.release_metadata_given);
        f.String("badge", 0, &o.badge, "",
                 "If release flag is set, badge to be assigned to the release");
        AddJsonOption(f);
      },
      ArgsBetween(1, 1));
  sync.long_help =
      "Sync Entries from local directory for current bucket.\n"
      "\t\t\tAutomatically creates, updates, and deletes entries\n"
      "\t\t\twithin the bucket to match the files in the local directory.";
}

}  // namespace ork::cmd
