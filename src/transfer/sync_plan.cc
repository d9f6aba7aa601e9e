#include "transfer/sync_plan.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string_view>

#include "transfer/remote_path.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace ork::transfer {
namespace {

// What the bucket holds below a folder that could not be read is unknown
// locally, never missing.
class UnreadableFolders {
 public:
  explicit UnreadableFolders(const std::vector<std::string>& unlisted) {
    folders_.reserve(unlisted.size());
    for (const std::string& u : unlisted) folders_.push_back(CleanRemotePath(u));
  }
  bool Hold(std::string_view path) const {
    return std::any_of(folders_.begin(), folders_.end(),
                       [&](const std::string& u) { return HasPathPrefix(path, u); });
  }

 private:
  std::vector<std::string> folders_;
};

// Lists of 4 billion items or more were refused when they were indexed.
uint32_t Index(size_t i) { return static_cast<uint32_t>(i); }

SyncPlan Refuse(std::string text) {
  SyncPlan plan;
  plan.refusal = std::move(text);
  return plan;
}

}  // namespace

ListingIndex IndexListing(const std::vector<RemoteEntry>& remote) {
  ListingIndex index;
  index.repeat.assign(remote.size(), false);
  // The first entry listed with each id: sorting indexes by id (stable, so
  // each id's entries stay in listing order) costs 4 bytes an entry where a
  // hash table of ids would cost ten times that.
  std::vector<uint32_t> first_of_id(remote.size());
  {
    std::vector<uint32_t> by_id(remote.size());
    std::iota(by_id.begin(), by_id.end(), 0u);
    std::stable_sort(by_id.begin(), by_id.end(), [&remote](uint32_t a, uint32_t b) {
      return remote[a].EntryIdBefore(remote[b]);
    });
    for (size_t k = 0; k < by_id.size(); ++k) {
      const bool same = k > 0 && remote[by_id[k]].SameEntryId(remote[by_id[k - 1]]);
      first_of_id[by_id[k]] = same ? first_of_id[by_id[k - 1]] : by_id[k];
    }
  }
  index.by_path =
      PathIndex(remote.size(), [list = &remote](size_t j) { return (*list)[j].Path(); });
  for (size_t j = 0; j < remote.size(); ++j) {
    const RemoteEntry& e = remote[j];
    if (first_of_id[j] != j) {
      const RemoteEntry& first = remote[first_of_id[j]];
      if (first == e) {
        index.repeat[j] = true;
        ++index.repeats;
        continue;
      }
      const std::string named = first.Path() == e.Path() ? std::string(e.Path()) : e.EntryId();
      index.refusal = "The service listed entry " + OneLine(named) + " twice";
      return index;
    }
    if (index.by_path.Insert(j)) {
      index.refusal = "The service listed entry " + OneLine(e.Path()) + " twice";
      return index;
    }
  }
  return index;
}

SyncPlan PlanSync(const std::vector<RemoteEntry>& remote, const std::vector<LocalFile>& local,
                  const SyncPlanOptions& options) {
  // The local tree: every file gets one remote path of its own.
  PathIndex by_key(local.size(),
                   [&local](size_t i) { return std::string_view(local[i].RemotePath()); });
  for (size_t i = 0; i < local.size(); ++i) {
    const LocalFile& f = local[i];
    if (!IsValidUtf8(f.Local())) {
      return Refuse(OneLine(f.Local()) + ": the name is not valid UTF-8");
    }
    if (f.RemotePath().empty()) {
      return Refuse(OneLine(f.Local()) + ": the name is blank, so it has no remote path");
    }
    if (auto other = by_key.Insert(i)) {
      return Refuse(OneLine(local[*other].Local()) + " and " + OneLine(f.Local()) +
                    " would both be stored as " + OneLine(f.RemotePath()));
    }
  }
  // A name is stored as named, or not at all: a path cleaning would change
  // comes back from a pull as another name.
  for (const LocalFile& f : local) {
    if (f.RemotePath() != f.Local()) {
      return Refuse(OneLine(f.Local()) + ": would be stored as " + OneLine(f.RemotePath()) +
                    "; rename it or leave it out with --exclude");
    }
  }

  const ListingIndex listing = IndexListing(remote);
  if (listing.refusal) return Refuse(*listing.refusal);
  const std::vector<bool>& repeat = listing.repeat;
  const size_t repeats = listing.repeats;
  // A path no file can have is never matched; with --delete it refuses.
  std::vector<bool> invalid(remote.size(), false);
  for (size_t j = 0; j < remote.size(); ++j) {
    if (repeat[j] || IsCleanRemotePath(remote[j].Path())) continue;
    if (options.delete_missing) {
      return Refuse("The service listed an entry with an invalid path " +
                    OneLine(remote[j].Path()));
    }
    invalid[j] = true;
  }

  SyncPlan plan;
  plan.counts.repeats = repeats;
  const UnreadableFolders unreadable(options.unreadable);
  std::vector<bool> matched(local.size(), false);
  std::vector<SyncJob> deletes;
  plan.jobs.reserve(local.size());  // an update or a create for each file; deletes follow
  for (size_t j = 0; j < remote.size(); ++j) {
    if (repeat[j]) continue;
    const RemoteEntry& e = remote[j];
    if (invalid[j]) {
      plan.untouched.push_back({Index(j), SyncReason::kInvalidPath});
      continue;
    }
    if (auto at = by_key.Find(e.Path())) {
      matched[*at] = true;
      plan.jobs.push_back({JobAction::kUpdate, SyncReason::kBothExist, Index(j), Index(*at)});
      ++plan.counts.updates;
      plan.counts.local_bytes += local[*at].size;
    } else if (options.leave_out && options.leave_out->Skip(e.Path())) {
      plan.untouched.push_back({Index(j), SyncReason::kLeftOut});
      ++plan.counts.left_out;
    } else if (unreadable.Hold(e.Path())) {
      plan.untouched.push_back({Index(j), SyncReason::kUnreadable});
    } else if (options.delete_missing) {
      deletes.push_back({JobAction::kDelete, SyncReason::kNoLocalFile, Index(j), kNoIndex});
    } else {
      plan.untouched.push_back({Index(j), SyncReason::kNoLocalFile});
    }
  }
  for (size_t i = 0; i < local.size(); ++i) {
    if (matched[i]) continue;
    plan.jobs.push_back({JobAction::kCreate, SyncReason::kNoEntry, kNoIndex, Index(i)});
    ++plan.counts.creates;
    plan.counts.local_bytes += local[i].size;
  }
  plan.counts.deletes = deletes.size();
  plan.jobs.insert(plan.jobs.end(), deletes.begin(), deletes.end());
  plan.counts.untouched = plan.untouched.size();
  if (options.delete_missing) {
    const SyncCounts& c = plan.counts;
    plan.delete_refusal = EmptySideRefusal(c.deletes, c.creates + c.updates + c.untouched,
                                           DeleteSide::kEntries, options.max_delete);
    if (!plan.delete_refusal) {
      plan.delete_refusal = DeleteRefusal(c.deletes, remote.size() - repeats, options.max_delete);
    }
  }
  return plan;
}

}  // namespace ork::transfer
