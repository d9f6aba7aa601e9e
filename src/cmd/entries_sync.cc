// `entries sync`: make the bucket mirror a local directory.
//
// The verb walks the directory while the bucket is listed
// (transfer/walk_while_listing.h), plans every job up front (PlanSync:
// updates in the bucket's order, creates in walk order, deletes last), or
// refuses before any change, also when the plan deletes more than
// --max-delete allows; it hands the plan to the engine
// (transfer/sync_run.h), then reports and makes the release.

#include <algorithm>
#include <chrono>
#include <optional>

#include "cmd/entries.h"
#include "cmd/json_output.h"
#include "cmd/release_create.h"
#include "transfer/entry_ops.h"
#include "transfer/plan_rows.h"
#include "transfer/sync_plan.h"
#include "transfer/sync_run.h"
#include "transfer/walk_while_listing.h"
#include "util/human_format.h"
#include "util/printf.h"
#include "util/progress_scope.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

using transfer::ReleaseEntry;
using transfer::RemoteEntry;
using transfer::SyncOutcome;

// The --json form of a sync that ran (docs/json.md): what the jobs that
// ran gave, the failed paths with why, and the release and badge once made.
JsonObject SyncJson(SyncOutcome& out, bool dry_run, double seconds, size_t links_skipped,
                    const JsonObject& made) {
  std::sort(out.failed.begin(), out.failed.end());
  JsonArray failures;
  for (const auto& [path, why] : out.failed) {
    failures.Object(JsonObject().String("path", path).String("error", why));
  }
  JsonObject object;
  object.Bool("dry_run", dry_run)
      .Int("added", out.added)
      .Int("updated", out.updated)
      .Int("unchanged", out.unchanged)
      .Int("deleted", out.deleted)
      .Int("failed", static_cast<int64_t>(out.failed.size()))
      .Raw("failures", failures.str())
      .Int("bytes_uploaded", out.bytes)
      .Number("seconds", seconds)
      .Int("links_skipped", static_cast<int64_t>(links_skipped))
      .Int("retyped", out.retyped);
  return object.Merge(made);
}

// "3 added, 1 updated, 40 unchanged, 0 deleted, 0 failed; 1.2 MiB in 3.4s (360.0 KiB/s)"
std::string SyncSummary(const SyncOutcome& out, std::chrono::duration<double> elapsed) {
  const double bytes = static_cast<double>(out.bytes);
  const double rate = elapsed.count() > 0 ? bytes / elapsed.count() : 0;
  return StringPrintf(
      "%lld added, %lld updated, %lld unchanged, %lld deleted, %zu failed; %s in %s (%s/s)",
      static_cast<long long>(out.added), static_cast<long long>(out.updated),
      static_cast<long long>(out.unchanged), static_cast<long long>(out.deleted), out.failed.size(),
      FormatByteSize(bytes).c_str(), FormatElapsed(elapsed).c_str(), FormatByteSize(rate).c_str());
}

// The progress line and the closing summary: on a terminal, unless quiet.
bool ShowProgress(const RunContext& ctx) { return !ctx.quiet && ctx.stderr_terminal; }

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
  auto workers = WorkersInForce(options.workers, options.workers_given);
  if (!workers) return workers.error();
  auto walk = TreeWalkOptions(options.filter, options.follow_links);
  if (!walk) return walk.error();
  auto cache = OpenHashCache(ctx, options.rehash);
  if (!cache) return cache.error();
  HashCacheSaver saver(cache->get());

  transfer::Session session = NewEntrySession(ctx);
  session.retry = transfer::ClampRetry(options.retry);
  session.upload_timeout = std::chrono::seconds(options.timeout);
  session.hash_cache = cache->get();
  session.keep_types = options.retype;
  auto walked = transfer::WalkWhileListing(session, {dir, *walk, "",
                                                     [&ctx](const transfer::DirListing& local) {
                                                       PrintWalkNotes(ctx, local);
                                                       ctx.Println("Calculating...");
                                                     },
                                                     cache->get(),
                                                     // --retype reads every file for its type
                                                     options.retype ? 0 : *workers});
  if (!walked) return walked.error();
  const transfer::DirListing& local = walked->local;

  transfer::SyncPlanOptions plan_options;
  plan_options.delete_missing = options.delete_missing;
  plan_options.max_delete = *delete_limit;
  plan_options.unreadable = local.unlisted;
  const std::vector<RemoteEntry>& entries = walked->remote.entries;
  const transfer::SyncPlan plan = transfer::PlanSync(entries, local.files, plan_options);
  if (plan.refusal) return Error::New("Error! " + *plan.refusal + "; nothing was changed");
  // Too many deletes: a real run changes nothing; a dry run shows every
  // job and then ends with the refusal the real run would give.
  if (plan.delete_refusal && !ctx.dry_run) return Error::New(*plan.delete_refusal);

  ProgressScope scope(plan.counts.local_bytes, plan.jobs.size(), ShowProgress(ctx));
  session.progress = &scope.progress();
  transfer::SyncRunOptions run_options;
  run_options.dry_run = ctx.dry_run;
  run_options.keep_results = options.release;
  run_options.vouched = &walked->vouched;
  run_options.workers = *workers;
  run_options.retype = options.retype;
  // A dry run's plan under --json: its rows as the jobs decide, then the
  // rest of the object.
  std::optional<JsonArrayWriter> plan_array;
  std::optional<transfer::PlanRows> rows;
  if (ctx.dry_run && ctx.json && ctx.json_out) {
    plan_array.emplace(ctx.json_out, "{\"plan\":", "");
    run_options.rows = &rows.emplace(*plan_array);
  }
  SyncOutcome out =
      transfer::RunSync(session, dir, local, entries, plan, scope.progress(), run_options);
  scope.Stop();
  // Under --json the run ends with its object, on a terminal with its
  // summary line; both also when it failed (the error follows).
  JsonObject made;  // "release", "badge"
  auto finish = [&](Error err) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    if (ctx.json) {
      const JsonObject object =
          SyncJson(out, ctx.dry_run, elapsed.count(), local.links_skipped, made);
      if (rows) {
        rows->Finish();
        (void)plan_array->End("," + object.members() + "}\n");
      } else {
        PrintJson(ctx, object);
      }
    }
    if (!ctx.dry_run) scope.Summary(SyncSummary(out, elapsed));
    return err;
  };
  if (!out.errors.empty()) return finish(out.errors.front());
  if (plan.delete_refusal) return finish(Error::New(*plan.delete_refusal));
  ctx.Printf("Complete! Bytes uploaded: %lld\n", static_cast<long long>(out.bytes));
  if (!options.release) return finish({});
  return finish(CreateSyncRelease(ctx, options, entries, plan.untouched, out.results, made));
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
        AddWorkersOption(f, &o.workers, &o.workers_given, "files");
        f.Bool("retype", 0, &o.retype, false,
               "Give the entry of an unchanged file the content type a new upload would get, "
               "when its own differs (the bytes are not sent again).");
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
        AddRehashOption(f, &o.rehash);
        AddJsonOption(f);
      },
      ArgsBetween(1, 1));
  sync.long_help =
      "Sync Entries from local directory for current bucket.\n"
      "\t\t\tAutomatically creates, updates, and deletes entries\n"
      "\t\t\twithin the bucket to match the files in the local directory.";
}

}  // namespace ork::cmd
