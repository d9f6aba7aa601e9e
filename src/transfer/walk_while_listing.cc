#include "transfer/walk_while_listing.h"

#include <malloc.h>

#include <atomic>
#include <optional>
#include <utility>

#include "transfer/file_digest.h"
#include "transfer/known_paths.h"
#include "util/background.h"
#include "util/parallel_for.h"

namespace ork::transfer {
namespace {

// Reads walked file `i` for its hash, which `vouched` keeps when the file
// still has the size the walk saw. A file that cannot be read is left to
// the run, which tells why; so is an empty one, whose type a sync's run
// tells it cannot find.
void ReadAhead(const DirListing& tree, HashCache* cache, size_t i, VouchedHashes& vouched) {
  if (vouched.Vouched(i) || tree.files[i].size <= 0) return;
  const DirListing::Place at = tree.Where(i);
  const std::string shown(tree.files[i].Local());
  auto opened = OpenContentAt(at.fd, std::string(at.path), shown);
  if (!opened) return;
  auto digest = DigestOpenFile(opened->fd.get(), shown,
                               {.size_at_open = opened->size_at_open, .sniff_type = false});
  if (!digest || digest->size != tree.files[i].size) return;
  auto md5 = Md5FromHex(digest->hash);
  if (!md5) return;
  vouched.SetRead(i, *md5);
  if (cache && cache->writing()) {
    cache->Record(HashCache::Key(tree.root_path, shown), opened->fd.get(), opened->status,
                  digest->hash);
  }
}

}  // namespace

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
  // Declared after what it reads and writes, so it is stopped and joined
  // before they go.
  std::optional<Background<bool>> reading;
  if (what.read_ahead > 0 && !local->files.empty()) {
    vouched.MakeRoom(local->files.size());
    reading.emplace([&local, &vouched, &what](const std::atomic<bool>& stop) {
      ParallelFor(0, local->files.size(), static_cast<size_t>(what.read_ahead), [&](size_t i) {
        if (!stop.load(std::memory_order_relaxed)) ReadAhead(*local, what.cache, i, vouched);
      });
      return true;
    });
  }
  auto remote = listing->Get();
  reading.reset();       // what is not read by now is read by the run, as needed
  published.Withdraw();  // its index is no longer needed
  if (!remote) return remote.error();
  return TreeAndBucket{std::move(*local), std::move(*remote), std::move(vouched)};
}

}  // namespace ork::transfer
