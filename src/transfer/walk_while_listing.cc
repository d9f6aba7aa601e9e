#include "transfer/walk_while_listing.h"

#include <malloc.h>

#include <atomic>
#include <optional>
#include <utility>

#include "transfer/known_paths.h"
#include "util/background.h"

namespace ork::transfer {

Result<TreeAndBucket> WalkWhileListing(const Session& session, const WalkAndList& what) {
  KnownPaths known;
  std::optional<Background<Result<RemoteListing>>> listing;
  FileStatuses statuses;
  auto local = GetFilesFromDir(
      what.dir, what.walk,
      [&] {
        listing.emplace([&session, &known, &what](const std::atomic<bool>& stop) {
          if (!what.release_id.empty()) return CollectReleaseListing(session, what.release_id);
          return CollectRemoteListing(session, &stop, &known);
        });
      },
      what.cache && what.cache->reading() ? &statuses : nullptr);
  if (!local) return local.error();
  // Declared after the listing, so it is withdrawn before an early return
  // stops the listing: the listing never reaches walked files that are gone.
  auto published = known.Publish(local->files);
  if (what.walked) what.walked(*local);
  if (!listing) return Error::New("Error! The folder was walked without its listing");
  // While the listing goes on: what the cache vouches for, by the statuses
  // the walk saw (which go then).
  VouchedHashes vouched;
  if (what.cache && what.cache->Within(local->root.get())) {
    what.cache->Disable("it lies inside the tree");
  }
  if (what.cache) {
    vouched = VouchedHashes::ForWalk(*what.cache, *local, statuses);
    statuses.clear();
    // The statuses and the lookup's keys (56 bytes a file) go back to the
    // system before the listing grows: freed, they would stay in the heap.
    ::malloc_trim(0);
  }
  auto remote = listing->Get();
  published.Withdraw();  // its index is no longer needed
  if (!remote) return remote.error();
  return TreeAndBucket{std::move(*local), std::move(*remote), std::move(vouched)};
}

}  // namespace ork::transfer
