// `entries pull`: make a local folder hold the bucket's entries (or a
// release's), each at its remote path.
//
// The verb takes the folder's lock, lists the entries (and, with --delete,
// walks the folder), plans every job up front (PlanPull), or refuses before
// any change, and hands the plan to the engine (transfer/pull_run.h); then
// it reports.
#include <chrono>
#include <optional>

#include "cmd/entries.h"
#include "cmd/json_output.h"
#include "transfer/folder_lock.h"
#include "transfer/pull_plan.h"
#include "transfer/pull_record.h"
#include "transfer/pull_run.h"
#include "util/human_format.h"
#include "util/log.h"
#include "util/printf.h"
#include "util/progress_scope.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

// The progress line and the closing summary: on a terminal, unless quiet.
bool ShowProgress(const RunContext& ctx) { return !ctx.quiet && ctx.stderr_terminal; }

// "3 downloaded, 1 replaced, 40 unchanged, 0 deleted, 0 failed; 1.2 MiB in 3.4s (360.0 KiB/s)"
std::string PullSummaryLine(const PullSummary& s) {
  const auto bytes = static_cast<double>(s.bytes);
  const double rate = s.seconds > 0 ? bytes / s.seconds : 0;
  return StringPrintf(
      "%zu downloaded, %zu replaced, %zu unchanged, %zu deleted, %zu failed; %s in %s (%s/s)",
      s.downloaded, s.replaced, s.skipped, s.deleted, s.failed, FormatByteSize(bytes).c_str(),
      FormatElapsed(std::chrono::duration<double>(s.seconds)).c_str(),
      FormatByteSize(rate).c_str());
}

// The --json form of a pull that ran (docs/json.md).
JsonObject PullJson(const PullSummary& s, bool dry_run) {
  JsonArray failures;
  for (const std::string& f : s.failures) failures.String(f);
  return JsonObject()
      .Bool("dry_run", dry_run)
      .Int("downloaded", static_cast<int64_t>(s.downloaded))
      .Int("replaced", static_cast<int64_t>(s.replaced))
      .Int("unchanged", static_cast<int64_t>(s.skipped))
      .Int("deleted", static_cast<int64_t>(s.deleted))
      .Int("failed", static_cast<int64_t>(s.failed))
      .Raw("failures", failures.str())
      .Int("bytes_downloaded", s.bytes)
      .Number("seconds", s.seconds)
      .Int("left_out", static_cast<int64_t>(s.left_out));
}

}  // namespace

Error PullEntries(RunContext& ctx, const EntriesPullOptions& options, const std::string& dir,
                  PullSummary& summary, transfer::PlanRows* rows) {
  const auto started = std::chrono::steady_clock::now();
  auto delete_limit = MaxDeleteLimit(options.max_delete, options.max_delete_given);
  if (!delete_limit) return delete_limit.error();
  auto workers = WorkersInForce(options.workers, options.workers_given);
  if (!workers) return workers.error();
  auto rules = ReadFilterRules(options.filter);
  if (!rules) return rules.error();
  auto filter = transfer::PathFilter::For(dir, *rules);
  if (!filter) return filter.error();
  auto cache = OpenHashCache(ctx, options.rehash);
  if (!cache) return cache.error();
  HashCacheSaver saver(cache->get());

  auto root = transfer::OpenPullFolder(dir, ctx.dry_run);
  if (!root) return root.error();
  std::optional<transfer::FolderLock> lock;
  if (!ctx.dry_run) {
    auto taken = transfer::FolderLock::Take(root->get(), dir);
    if (!taken) return taken.error();
    lock.emplace(std::move(*taken));
  }
  // What earlier pulls placed here: only those files are replaced or
  // deleted without --force.
  std::optional<transfer::PullRecord> record;
  std::string record_note;
  if (root->valid()) {
    record.emplace(root->get(), /*writable=*/!ctx.dry_run, &record_note);
  } else {
    record.emplace();
  }
  if (ctx.verbose && !record_note.empty()) ctx.Println(record_note);

  // What --delete compares the listing with; nothing otherwise.
  transfer::DirListing tree;
  if (options.delete_missing && root->valid()) {
    auto walked = transfer::GetFilesFromDir(dir, transfer::WalkOptions{*rules});
    if (!walked) return walked.error();
    if (!transfer::SameFile(walked->root.get(), root->get())) {
      return Error::New("Error! " + OneLine(dir) + " changed while the pull started");
    }
    if (ctx.verbose) {
      for (const std::string& note : walked->notes) ctx.Println(OneLine(note));
    }
    tree = std::move(*walked);
  }
  const std::vector<transfer::LocalFile>& local = tree.files;

  transfer::Session session = NewEntrySession(ctx);
  auto remote = options.from_release.empty()
                    ? transfer::CollectRemoteListing(session)
                    : transfer::CollectReleaseListing(session, options.from_release);
  if (!remote) return remote.error();

  const transfer::PullPlan plan =
      transfer::PlanPull(remote->entries, local, *filter, {options.delete_missing, *delete_limit});
  if (plan.refusal) return Error::New(*plan.refusal);
  if (ctx.verbose) {
    for (const std::string& note : plan.notes) ctx.Println(note);
  }
  // What the filter leaves out is said also without a terminal: a pull
  // that says "Complete!" must not hide that it left entries behind.
  if (plan.left_out != 0 && !ctx.quiet) {
    LogLine(StringPrintf("%zu hidden or excluded entries left out (see --verbose)", plan.left_out));
  }
  // Too many deletes: a real run changes nothing; a dry run shows every
  // job and then ends with the refusal the real run would give.
  if (plan.delete_refusal && !ctx.dry_run) return Error::New(*plan.delete_refusal);

  ProgressScope scope(plan.remote_bytes, plan.FirstDelete(), ShowProgress(ctx));
  transfer::PullRunOptions run_options;
  run_options.dry_run = ctx.dry_run;
  run_options.force = ctx.force;
  run_options.verbose = ctx.verbose;
  run_options.retry = transfer::ClampRetry(options.retry);
  run_options.timeout = std::chrono::seconds(options.timeout);
  if (root->valid() && (*cache)->Within(root->get())) {
    (*cache)->Disable("it lies inside the folder pulled into");
  }
  const transfer::PullVouches vouches =
      transfer::PullVouches::ForListing(**cache, filter->root(), remote->entries);
  run_options.hash_cache = cache->get();
  run_options.vouches = &vouches;
  run_options.root_path = filter->root();
  run_options.workers = *workers;
  run_options.rows = rows;
  const transfer::PullOutcome out = transfer::RunPull(session, root->get(), remote->entries, local,
                                                      plan, *record, scope.progress(), run_options);
  scope.Stop();

  summary.downloaded = out.downloaded;
  summary.replaced = out.replaced;
  summary.skipped = out.skipped;
  summary.deleted = out.deleted;
  summary.bytes = out.bytes;
  summary.left_out = plan.left_out;
  summary.failed = out.errors.size();
  for (const Error& err : out.errors) summary.failures.push_back(err.Text());
  summary.ran = true;
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // On a terminal the run ends with its summary line, also when it failed
  // (the error follows).
  auto finish = [&](Error err) {
    if (!ctx.dry_run) scope.Summary(PullSummaryLine(summary));
    return err;
  };
  if (!out.errors.empty()) {
    // Every failure is named; the first one last, as the command's error
    // (in a dry run the delete guard's refusal, as the real run's).
    const bool refused = plan.delete_refusal.has_value();
    for (size_t i = refused ? 0 : 1; i < out.errors.size(); ++i) LogLine(out.errors[i].Text());
    return finish(refused ? Error::New(*plan.delete_refusal) : out.errors.front());
  }
  if (plan.delete_refusal) return finish(Error::New(*plan.delete_refusal));
  ctx.Printf("Complete! Bytes downloaded: %lld\n", static_cast<long long>(summary.bytes));
  return finish({});
}

Error EntriesCommandPull(RunContext& ctx, const EntriesPullOptions& options, const Args& args) {
  PullSummary summary;
  // A dry run's plan under --json: its rows as the jobs decide, then the
  // rest of the object.
  std::optional<JsonArrayWriter> plan_array;
  std::optional<transfer::PlanRows> rows;
  if (ctx.dry_run && ctx.json && ctx.json_out) {
    plan_array.emplace(ctx.json_out, "{\"plan\":", "");
    rows.emplace(*plan_array);
  }
  Error err = PullEntries(ctx, options, args.at(0), summary, rows ? &*rows : nullptr);
  // A pull refused before any fetch has nothing to report but its error.
  if (summary.ran && ctx.json) {
    const JsonObject object = PullJson(summary, ctx.dry_run);
    if (rows) {
      rows->Finish();
      (void)plan_array->End("," + object.members() + "}\n");
    } else {
      PrintJson(ctx, object);
    }
  }
  return err;
}

void AddEntriesPullCommand(Command& entries) {
  Command& pull = AddVerb<EntriesPullOptions>(
      entries, "pull [local_dir_path]", "Pull Entries of current bucket into local directory",
      EntriesCommandPull,
      [](OptionSet& f, EntriesPullOptions& o) {
        AddFromReleaseOption(
            f, &o.from_release,
            "Pull the entries of this release, at their versions, instead of the bucket's.");
        f.Bool("delete", 'd', &o.delete_missing, false,
               "Local files that have no entry are deleted during pull.");
        AddMaxDeleteOption(f, &o.max_delete, &o.max_delete_given, "files");
        AddFilterOptions(f, &o.filter);
        AddWorkersOption(f, &o.workers, &o.workers_given, "files");
        f.Int64("timeout", 't', &o.timeout, 0,
                "Download timeout in seconds per file (default is no timeout).");
        f.Int64("retry", 0, &o.retry, transfer::DefaultRetry,
                "Number of times to retry downloading a file (default is 3).");
        AddRehashOption(f, &o.rehash);
        AddJsonOption(f);
      },
      ArgsBetween(1, 1));
  pull.long_help =
      "Pull Entries of current bucket into local directory.\n"
      "\t\t\tDownloads every entry whose local file is missing or differs,\n"
      "\t\t\tchecked against its hash, and with --delete removes local files\n"
      "\t\t\tthat have no entry. Only files an earlier pull placed (kept in\n"
      "\t\t\tDIR/.ork-pull.record) and that are unchanged since are replaced\n"
      "\t\t\tor deleted; --force replaces or deletes any other file as well.";
}

}  // namespace ork::cmd
