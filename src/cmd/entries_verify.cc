// `entries verify`: is the bucket (or a release) what this folder holds?
//
// The same walk and the same matching as `entries sync` (PlanSync without
// --delete), then every file both sides hold is compared by size and MD5
// on the sync's workers (--workers). Only reads are sent. The differences are
// printed sorted by path once every worker has been joined.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cmd/entries.h"
#include "cmd/json_output.h"
#include "transfer/file_digest.h"
#include "transfer/job_runner.h"
#include "transfer/local_files.h"
#include "transfer/remote_path.h"
#include "transfer/sync_plan.h"
#include "transfer/walk_while_listing.h"
#include "util/parallel_for.h"
#include "util/printf.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

using transfer::JobAction;
using transfer::RemoteEntry;
using transfer::SyncJob;
using transfer::SyncReason;

// What comparing one file with its entry gave.
struct Comparison {
  // The default is what lets Compare return an empty Comparison for a match.
  enum Kind : uint8_t { kIdentical, kDiffers, kUnreadable } kind = kIdentical;
  std::string reason;  // kUnreadable
};

// The comparisons of a run, one byte a file: the reasons, which only
// unreadable files have, are kept apart.
class Comparisons {
 public:
  // Slots start as kIdentical, so an index that no worker sets still reads as identical. The
  // caller must therefore look at a job's action before it trusts Kind.
  explicit Comparisons(size_t n) : kinds_(n, Comparison::kIdentical) {}
  // Called by the workers, each for its own index.
  void Set(size_t i, Comparison c) {
    // No lock is needed here: each index is a separate byte-sized element, the vector never grows,
    // and no two workers share an index. Packed bits would not allow this.
    kinds_[i] = c.kind;
    if (c.kind != Comparison::kUnreadable) return;
    // The map is shared, and an insertion may rehash it, so writers take turns. Files that could
    // be compared return above and never wait for the lock.
    std::lock_guard<std::mutex> lock(mu_);
    reasons_[i] = std::move(c.reason);
  }
  Comparison::Kind Kind(size_t i) const { return kinds_[i]; }
  // Throws for an index without a reason, so ask only when Kind is kUnreadable. It reads the map
  // without the lock and must wait until the workers have finished.
  const std::string& Reason(size_t i) const { return reasons_.at(i); }

 private:
  std::vector<Comparison::Kind> kinds_;
  std::mutex mu_;
  std::unordered_map<size_t, std::string> reasons_;
};

// Compares walked file `file` with its entry: by the hash the cache vouches
// for when it holds the entry's, else by reading the file (its hash is then
// recorded in `cache`, when given).
Comparison Compare(const transfer::DirListing& tree, const std::string& dir_arg,
                   const transfer::VouchedHashes& vouched, transfer::HashCache* cache, size_t file,
                   const RemoteEntry& entry) {
  if (!entry.Complete() || !entry.HasHash()) {
    return {Comparison::kUnreadable, "the entry has no complete content"};
  }
  if (vouched.Holds(file, tree.files[file].size, entry)) return {};
  const std::string below(tree.files[file].Local());
  const std::string shown = transfer::CleanLocalPath(dir_arg + "/" + below);
  const transfer::DirListing::Place at = tree.Where(file);
  auto fd = transfer::OpenContentAt(at.fd, std::string(at.path), shown);
  if (!fd) return {Comparison::kUnreadable, fd.error().Text()};
  auto digest = transfer::DigestOpenFile(fd->fd.get(), shown,
                                         {.size_at_open = fd->size_at_open, .sniff_type = false});
  if (!digest) return {Comparison::kUnreadable, digest.error().Text()};
  if (cache) {
    cache->Record(transfer::HashCache::Key(tree.root_path, below), fd->fd.get(), fd->status,
                  digest->hash);
  }
  // The service's hash compares as the text it is.
  if ((entry.Size() && *entry.Size() != digest->size) || !entry.HashIs(digest->hash)) {
    return {Comparison::kDiffers, ""};
  }
  return {};
}

// Each job that is printed or counted, and each untouched entry, adds to exactly one of these; the
// exit status relies on that.
struct VerifyCounts {
  size_t identical = 0, only_local = 0, only_remote = 0, differ = 0, unreadable = 0;
};

}  // namespace

Error EntriesCommandVerify(RunContext& ctx, const EntriesVerifyOptions& options, const Args& args) {
  const std::string& dir = args.at(0);
  auto walk = TreeWalkOptions(options.filter, options.follow_links);
  if (!walk) return walk.error();
  auto workers = WorkersInForce(options.workers, options.workers_given);
  if (!workers) return workers.error();
  auto cache = OpenHashCache(ctx, options.rehash);
  if (!cache) return cache.error();
  HashCacheSaver saver(cache->get());
  const transfer::Session session = NewEntrySession(ctx);
  auto walked = transfer::WalkWhileListing(
      session, {dir, *walk, options.from_release,
                [&ctx](const transfer::DirListing& local) { PrintWalkNotes(ctx, local); },
                cache->get(), *workers});
  if (!walked) return walked.error();
  const transfer::DirListing& local = walked->local;

  // What the walk left out is left out of the listing too.
  auto filter = transfer::PathFilter::For(dir, walk->rules);
  if (!filter) return filter.error();
  transfer::SyncPlanOptions plan_options;
  plan_options.unreadable = local.unlisted;
  plan_options.leave_out = &*filter;
  const std::vector<RemoteEntry>& entries = walked->remote.entries;
  const transfer::SyncPlan plan = transfer::PlanSync(entries, local.files, plan_options);
  if (plan.refusal) return Error::New("Error! " + *plan.refusal + "; nothing was changed");

  Comparisons compared(plan.jobs.size());
  ParallelFor(0, plan.jobs.size(), static_cast<size_t>(*workers), [&](size_t i) {
    const SyncJob& job = plan.jobs[i];
    if (job.action != JobAction::kUpdate) return;
    compared.Set(i,
                 Compare(local, dir, walked->vouched, (*cache)->writing() ? cache->get() : nullptr,
                         job.local, entries[job.remote]));
  });

  // One line per difference (and per identical file with --verbose),
  // printed sorted by path: the listing's order is the service's.
  VerifyCounts counts;
  std::vector<std::pair<std::string_view, std::string>> lines;
  std::vector<std::tuple<std::string_view, char, std::string>> found;  // for --json
  auto note = [&](std::string_view path, char mark, std::string_view reason = {}) {
    found.emplace_back(path, mark, reason);
    std::string line = std::string(1, mark) + " " + OneLine(path);
    if (!reason.empty()) line += ": " + OneLine(reason);
    lines.emplace_back(path, std::move(line));
  };
  for (size_t i = 0; i < plan.jobs.size(); ++i) {
    const SyncJob& job = plan.jobs[i];
    if (job.action == JobAction::kCreate) {
      ++counts.only_local;
      note(local.files[job.local].RemotePath(), '+');
      continue;
    }
    const std::string_view path = entries[job.remote].Path();
    switch (compared.Kind(i)) {
      case Comparison::kIdentical:
        ++counts.identical;
        if (ctx.verbose) note(path, '=');
        break;
      case Comparison::kDiffers:
        ++counts.differ;
        note(path, '*');
        break;
      case Comparison::kUnreadable:
        ++counts.unreadable;
        note(path, '!', compared.Reason(i));
        break;
    }
  }
  for (const transfer::UntouchedEntry& u : plan.untouched) {
    const std::string_view path = entries[u.remote].Path();
    if (u.reason == SyncReason::kLeftOut) continue;  // counted apart
    if (u.reason == SyncReason::kUnreadable) {
      ++counts.unreadable;
      note(path, '!', "the local folder that holds it could not be read");
    } else {
      ++counts.only_remote;
      note(path, '-');
    }
  }
  std::sort(lines.begin(), lines.end());
  for (const auto& [path, line] : lines) ctx.Println(line);
  if (ctx.json) {
    // One array per kind of difference, each sorted by path.
    std::sort(found.begin(), found.end());
    JsonArray only_local, only_remote, differ, unreadable;
    for (const auto& [path, mark, reason] : found) {
      switch (mark) {
        case '+':
          only_local.String(path);
          break;
        case '-':
          only_remote.String(path);
          break;
        case '*':
          differ.String(path);
          break;
        case '!':
          unreadable.Object(JsonObject().String("path", path).String("reason", reason));
          break;
      }
    }
    PrintJson(ctx, JsonObject()
                       .Int("identical", static_cast<int64_t>(counts.identical))
                       .Raw("only_local", only_local.str())
                       .Raw("only_remote", only_remote.str())
                       .Raw("differ", differ.str())
                       .Raw("unreadable", unreadable.str())
                       .Int("left_out", static_cast<int64_t>(plan.counts.left_out))
                       .Int("links_skipped", static_cast<int64_t>(local.links_skipped)));
  }
  std::string summary = StringPrintf(
      "%zu identical, %zu only local, %zu only remote, %zu differ, %zu unreadable",
      counts.identical, counts.only_local, counts.only_remote, counts.differ, counts.unreadable);
  if (plan.counts.left_out != 0) {
    summary += StringPrintf("; %zu entries left out (hidden or excluded)", plan.counts.left_out);
  }
  ctx.Println(summary);
  if (counts.identical + plan.counts.left_out == plan.jobs.size() + plan.untouched.size()) {
    return {};
  }
  return SilentFailure();
}

void AddEntriesVerifyCommand(Command& entries) {
  Command& verify = AddVerb<EntriesVerifyOptions>(
      entries, "verify [local_dir_path]",
      "Compare a local directory with the current bucket or a release", EntriesCommandVerify,
      [](OptionSet& f, EntriesVerifyOptions& o) {
        AddFilterOptions(f, &o.filter);
        AddFollowLinksOption(f, &o.follow_links);
        AddWorkersOption(f, &o.workers, &o.workers_given, "files");
        AddFromReleaseOption(f, &o.from_release,
                             "Compare with this release's entries instead of the current bucket.");
        AddRehashOption(f, &o.rehash);
        AddJsonOption(f);
      },
      ArgsBetween(1, 1));
  verify.long_help =
      "Compare a local directory with the current bucket (or a release) by size and MD5,\n"
      "with the walk, hidden files and exclusions of sync. Prints one line per difference:\n"
      "  + only local   - only remote   * content differs   ! could not be compared\n"
      "(with --verbose also = for each identical file), then a summary. Sends only reads.\n"
      "Exit status 0 when the two are identical, 1 otherwise.";
}

}  // namespace ork::cmd
