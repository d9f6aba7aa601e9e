#include "transfer/pull_plan.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "transfer/remote_path.h"
#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

// A path that may become local names: clean, and with nothing a terminal
// would take as a control (a later `ls` must not run an escape sequence).
bool IsCleanPath(std::string_view path) {
  return !HoldsControlCharacter(path) && IsCleanRemotePath(path);
}

// A part of the path is one of the names ork gives its own files.
bool HoldsOwnName(std::string_view path) {
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    if (IsOwnName(path.substr(start, slash - start))) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

bool IsSafeId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

PullPlan PlanPull(const std::vector<RemoteEntry>& remote, const std::vector<LocalFile>& local,
                  const PathFilter& filter, const PullPlanOptions& options) {
  PullPlan plan;
  // The listing: one entry per id and per path; a page boundary that moved
  // may repeat an entry whole, and that copy is dropped.
  ListingIndex listing = IndexListing(remote);
  if (listing.refusal) {
    plan.refusal = "Error! " + *listing.refusal + "; nothing was changed";
    return plan;
  }
  plan.repeats = listing.repeats;
  const std::vector<bool>& repeat = listing.repeat;
  const auto& by_path = listing.by_path;

  // Each entry: fails as listed, is skipped, or becomes a fetch.
  enum class Fate : uint8_t { kRepeat, kFailed, kSkipped, kFetch };
  std::vector<Fate> fate(remote.size(), Fate::kFetch);
  auto fail = [&](size_t j, std::string message) {
    fate[j] = Fate::kFailed;
    plan.failures.push_back({j, std::move(message)});
  };
  for (size_t j = 0; j < remote.size(); ++j) {
    const RemoteEntry& e = remote[j];
    if (repeat[j]) {
      fate[j] = Fate::kRepeat;
      continue;
    }
    if (!IsCleanPath(e.Path())) {
      fail(j, "Error! The service listed an entry with an invalid path " + OneLine(e.Path()));
      continue;
    }
    if (HoldsOwnName(e.Path())) {
      fail(j, OneLine(e.Path()) + ": Error! The name is one ork keeps for its own files");
      continue;
    }
    if (const char* why = filter.Skip(e.Path())) {
      fate[j] = Fate::kSkipped;
      ++plan.left_out;
      plan.notes.push_back(std::string("Skipped ") + why + " entry: /" + OneLine(e.Path()));
      continue;
    }
    const std::string shown = OneLine(e.Path()) + ": ";
    const std::string entryid = e.EntryId();
    const std::string versionid = e.VersionId();
    if (!IsSafeId(entryid) || !IsSafeId(versionid)) {
      const std::string& bad = IsSafeId(entryid) ? versionid : entryid;
      fail(j, shown + "Error! The service listed an invalid id " + OneLine(bad));
    } else if (!e.Complete()) {
      fail(j, shown + "Error! file upload did not finish and needs to be uploaded again");
    } else if (!e.HasHash() || !e.Size() || *e.Size() < 0) {
      fail(j, shown + "Error! content does not exist");
    }
  }

  // A path that is a folder of another entry's path: both would need one
  // local name, as a file and as a folder. Each entry keeps the first clash
  // found; there are few, so they are kept by entry.
  std::map<size_t, std::string> clash;
  for (size_t j = 0; j < remote.size(); ++j) {
    if (fate[j] == Fate::kRepeat || fate[j] == Fate::kSkipped) continue;
    const std::string_view path = remote[j].Path();
    if (!IsCleanPath(path)) continue;
    for (size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      auto at = by_path.Find(path.substr(0, slash));
      if (!at) continue;
      const size_t k = *at;
      if (fate[k] == Fate::kRepeat || fate[k] == Fate::kSkipped) continue;
      const std::string text = "Error! " + OneLine(remote[k].Path()) + " and " + OneLine(path) +
                               " would meet on one local file";
      clash.try_emplace(j, text);
      clash.try_emplace(k, text);
      break;
    }
  }
  for (const auto& [j, text] : clash) {
    if (fate[j] == Fate::kFailed) continue;
    fail(j, OneLine(remote[j].Path()) + ": " + text);
  }
  // Failures in the listing's order, whatever found them.
  std::sort(plan.failures.begin(), plan.failures.end(),
            [](const PullFailure& a, const PullFailure& b) { return a.remote < b.remote; });

  for (size_t j = 0; j < remote.size(); ++j) {
    if (fate[j] != Fate::kFetch) continue;
    plan.jobs.push_back({JobAction::kFetch, static_cast<uint32_t>(j), kNoIndex});
    plan.remote_bytes += *remote[j].Size();
  }
  if (options.delete_missing) {
    for (size_t i = 0; i < local.size(); ++i) {
      const LocalFile& f = local[i];
      if (by_path.Contains(f.RemotePath()) || by_path.Contains(f.Local())) continue;
      plan.jobs.push_back({JobAction::kDelete, kNoIndex, static_cast<uint32_t>(i)});
      ++plan.deletes;
    }
    plan.delete_refusal = EmptySideRefusal(plan.deletes, plan.FirstDelete() + plan.failures.size(),
                                           DeleteSide::kLocalFiles, options.max_delete);
    if (!plan.delete_refusal) {
      plan.delete_refusal = DeleteRefusal(plan.deletes, local.size(), options.max_delete);
    }
  }
  return plan;
}

}  // namespace ork::transfer
