// What a pull may do to a local file: a file is replaced or deleted only
// while it is the pull's own (PullRecord), or with --force; anything else
// is refused with its reason, before any byte is fetched. Each step looks
// beneath the folder's handle without following links, and looks again
// just before it changes anything: a file edited, or made, while the pull
// ran is not the pull's own either.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "transfer/hash_cache.h"
#include "transfer/pull_record.h"
#include "transfer/remote_entry.h"
#include "transfer/vouched_hashes.h"
#include "util/error.h"

namespace ork::transfer {

inline constexpr const char* kChangedHereText =
    "Error! changed here since it was pulled; give --force to replace it";
inline constexpr const char* kNotPlacedReplaceText =
    "Error! not placed by pull; give --force to replace it";
inline constexpr const char* kNotPlacedDeleteText =
    "Error! not placed by pull; give --force to delete it";

/// What is at a pull's target, looked at before any byte is fetched.
struct PullTarget {
  enum class Kind : uint8_t {
    kAbsent,     ///< nothing: placed with a rename that never replaces
    kIdentical,  ///< a regular file holding the entry's content
    kReplace,    ///< a file the pull may replace: its own, or --force
  };
  Kind kind = Kind::kAbsent;
  FileStatus status;  ///< of what is there (kIdentical, kReplace)
  std::string hash;   ///< of what is there, when it was read (kIdentical)
};

/// Looks at the entry's path below `root` (-1: a folder that does not
/// exist, in a dry run). Fails before any byte is fetched, with the text
/// the path goes before, for a file the pull may not replace
/// (kChangedHereText, kNotPlacedReplaceText; a link or anything else that
/// is not a regular file is never the pull's own) unless `force`, for a
/// folder in the way, and for a name the file system cannot hold.
/// `cache`: a file the hash cache vouches for holding the entry's bytes is
/// not read, and the hash of one read is recorded.
struct TargetCache {
  HashCache* cache = nullptr;
  const PullVouches* vouches = nullptr;
  size_t pos = 0;              ///< the entry's position in the listing, for `vouches`
  std::string_view root_path;  ///< the folder's absolute path: the cache's keys
};
Result<PullTarget> LookAtTarget(int root, const RemoteEntry& e, const PullRecord& record,
                                bool force, const TargetCache& cache = {});

/// Just before the rename of a verified temporary file over `name` in the
/// folder open at `dir`: a file found present must still be the one looked
/// at (device, inode, size, times), else it changed here while the pull
/// ran (kChangedHereText) unless `force`. Where only its change time moved
/// (a chmod; a hard link of it replaced by this run), it is read again and
/// must still be the pull's own by `record` under `path`. A target found
/// absent is placed with a rename that never replaces, which tells on its
/// own.
Error RecheckTarget(int dir, const std::string& name, const PullTarget& target,
                    const PullRecord& record, std::string_view path, bool force);

/// Deletes the local file `path` below `root` (--delete) when it is the
/// pull's own, or with `force`: else kNotPlacedDeleteText. A file changed
/// between the look and the removal is kept. Gone already is done. With
/// `dry_run` it only looks (and refuses as the real run would).
Error DeleteIfOwn(int root, std::string_view path, PullRecord& record, bool force, bool dry_run);

/// True for a name of the form the pull's temporary files have
/// (".ork-pull-*.part"), the record's own excepted.
bool IsPullTempName(std::string_view name);

/// Removes, from the folder open at `dir`, every temporary file of the
/// pull's whose name `listed` does not claim (the versions no longer
/// listed). Only names go; nothing is opened.
void RemoveStaleTempFiles(int dir, const std::function<bool(std::string_view name)>& listed);

}  // namespace ork::transfer
