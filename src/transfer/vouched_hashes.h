// What the hash cache vouches for in one run, kept small: for a walked tree
// (sync, verify) the hash of each file whose status the walk saw unchanged;
// for a pull the status each entry's file must be found with for the cache
// to vouch that it holds the entry's content.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "transfer/file_status.h"
#include "transfer/hash_cache.h"
#include "transfer/local_files.h"
#include "transfer/remote_entry.h"

namespace ork::transfer {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

/// The hashes the cache vouches for the files of a walk, and those of the
/// files read while the listing went on: 16 bytes and a state a file.
class VouchedHashes {
 public:
  VouchedHashes() = default;
  /// Looks the files of `tree` up, with the statuses the walk took (one per
  /// file); nothing when the cache is not read.
  static VouchedHashes ForWalk(HashCache& cache, const DirListing& tree,
                               const FileStatuses& statuses);

  /// Makes room for a hash of each of `n` files read ahead (after ForWalk).
  void MakeRoom(size_t n);
  /// Whether the cache vouches for file `i`.
  bool Vouched(size_t i) const {
    return i / 64 < set_.size() && ((set_[i / 64] >> (i % 64)) & 1) != 0;
  }
  /// File `i` was read after the walk and held `md5`. After MakeRoom; each
  /// file by one thread at most, and nothing is asked until they are joined.
  void SetRead(size_t i, const Md5Bytes& md5);

  /// True when the cache vouches, or a read after the walk found, that file
  /// `i` of the walk (of `size` bytes) holds what `entry` holds: the entry
  /// is complete with that size and that hash.
  bool Holds(size_t i, int64_t size, const RemoteEntry& entry) const;
  size_t count() const { return count_; }

 private:
  std::unique_ptr<Md5Bytes, FreeDeleter> hashes_;  // calloc'd: untouched until set
  std::vector<uint64_t> set_;                      // vouched by the cache, a bit a file
  std::vector<uint8_t> read_;                      // 1: read after the walk
  size_t count_ = 0;
};

/// For a pull: per entry, the record of the cache that holds the entry's
/// hash for the file at its path (4 bytes an entry); the record itself is
/// read again when the file is looked at, and must then match its status.
class PullVouches {
 public:
  PullVouches() = default;
  /// Looks up the file each entry of `entries` would be at below the folder
  /// whose absolute path is `root`; nothing when the cache is not read.
  static PullVouches ForListing(HashCache& cache, const std::string& root,
                                const std::vector<RemoteEntry>& entries);

  /// True when the cache vouches that the file at entry `pos`'s path, whose
  /// status is now `status` (open as `fd`), holds the entry's content.
  bool Holds(HashCache& cache, size_t pos, const FileStatus& status, int fd) const;

 private:
  std::unique_ptr<uint32_t, FreeDeleter> ordinals_;  // the record's ordinal + 1; 0: none
  size_t n_ = 0;
};

}  // namespace ork::transfer
