// A local tree walked while the bucket (or a release) is listed, for sync
// and verify: the one waits on the disk, the other on the service.
#pragma once

#include <functional>
#include <string>

#include "transfer/entry_ops.h"
#include "transfer/hash_cache.h"
#include "transfer/local_files.h"
#include "transfer/remote_entry.h"
#include "transfer/vouched_hashes.h"
#include "util/error.h"

namespace ork::transfer {

/// A tree walked and its bucket listed, side by side.
struct TreeAndBucket {
  DirListing local;
  RemoteListing remote;
  /// What the hash cache vouches for, and what the files read while the
  /// listing went on held, by walked file.
  VouchedHashes vouched;
};

/// What is walked and what is listed meanwhile.
struct WalkAndList {
  std::string dir;         ///< the folder walked
  WalkOptions walk;        ///< what the walk leaves out and follows
  std::string release_id;  ///< the release listed; empty: the bucket
  /// Called once the walk is over, while the listing goes on (its notes
  /// can be shown then); may be empty.
  std::function<void(const DirListing&)> walked;
  /// When given, the walked files are looked up in it while the listing
  /// goes on (unless the cache lies inside the tree: it is then not used).
  HashCache* cache = nullptr;
  /// When above 0, the walked files the cache does not vouch for are read
  /// and hashed on that many threads while the listing goes on (their
  /// hashes recorded in the cache when it is written); what is left when
  /// the listing ends is not.
  int read_ahead = 0;
};

/// Walks `what.dir` while `session` lists the bucket or the release on a
/// thread of its own. Nothing is asked of the service before the folder is
/// open, so a mistyped path fails at once. Once the walk is over, its paths
/// are offered to a bucket's listing, so entries still to come point at
/// them instead of keeping copies. `session` must have a client.
Result<TreeAndBucket> WalkWhileListing(const Session& session, const WalkAndList& what);

}  // namespace ork::transfer
