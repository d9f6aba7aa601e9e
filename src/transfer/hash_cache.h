// The hash cache: the content hashes of local files that a sync, verify or
// pull read before, kept so that an unchanged file costs a look at its
// status instead of a read of its bytes. Shared by every tree of the user
// on this machine, in one file under $XDG_CACHE_HOME/ork (else
// ~/.cache/ork) whose name carries the machine's id.
//
// The cache only ever says "this file still holds the bytes that hashed to
// H": a record is trusted when the file's device, inode, size, modification
// and change time (in nanoseconds) are those recorded, the record is fresh
// (not recorded in the future, seen within the last 30 days) and the file
// was hashed at least 2 s after its last change (a change within the same
// clock tick as the hash would leave the times as they were). Files on
// network or FUSE file systems, and files without an inode or change time,
// are never trusted nor recorded. Bytes that are sent are always hashed
// from what is read for sending; a record comes only from bytes read.
//
// The file: a header and records sorted by key, in blocks of 64 with a
// check each, written whole to a temporary file and renamed over the old
// one under a lock, so a run killed at any moment leaves the old file or
// the new one, and two runs at once merge instead of losing each other's
// records. A run reads only the blocks its tree's keys fall in (keys start
// with a hash of the tree's folder), through a mapping whose pages are let
// go behind the reader; anything it does not like in the file (owner, mode,
// version, a failed check, a short file) makes it ignore the file and
// rebuild it, with one note. See docs/notes/hash_cache.md.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transfer/file_status.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace ork::transfer {

using Md5Bytes = std::array<uint8_t, 16>;
/// The 16 bytes of a hash written as 32 lowercase hexadecimal digits; none
/// for any other text.
std::optional<Md5Bytes> Md5FromHex(std::string_view hex);
std::string Md5Hex(const Md5Bytes& md5);

inline constexpr const char* kHashCacheVariable = "ORK_HASH_CACHE";

/// Whether a run reads the cache (trusts what it holds) and writes it.
struct HashCacheUse {
  bool read = true;
  bool write = true;
  bool operator==(const HashCacheUse&) const = default;
};

/// The use in force from ORK_HASH_CACHE and CI (null when unset) and
/// --rehash. ORK_HASH_CACHE: 0, false, no, off: not used at all; 1, true,
/// yes, on: used, and written under CI too; unset or empty: used, but not
/// written when CI is set to anything but "", "false" or "0" (a fresh
/// checkout has new inodes every run). --rehash trusts nothing and writes
/// what it hashes. Another value: an error naming the variable.
Result<HashCacheUse> HashCacheUseFrom(const char* setting, const char* ci, bool rehash);

/// $XDG_CACHE_HOME/ork when that is an absolute path, else $HOME/.cache/ork,
/// else the home folder of the user's account; empty when there is none.
std::string HashCacheFolder(const char* xdg_cache_home, const char* home);

/// The machine's id as it goes into the file's name (/etc/machine-id, else
/// /var/lib/dbus/machine-id, else "host-" and the host name), kept to
/// letters, digits, "-" and "_"; empty when there is none.
std::string MachineId();

/// What the cache asks of the system: the clock, the user, what a file
/// system is. Tests replace it to move the clock, be another user or mount
/// a network file system.
class HashCacheSystem {
 public:
  virtual ~HashCacheSystem() = default;
  /// The system clock (not a steady one: recorded times are compared with
  /// file times), in nanoseconds since 1970.
  virtual int64_t NowNs() const;
  /// The user the cache's folder and files must belong to.
  virtual uid_t Owner() const;
  /// Whether the file system of the open `fd` keeps the machine's status and
  /// clock: not a network or FUSE one (statfs).
  virtual bool LocalFileSystem(int fd) const;
};

/// True for the statfs types of network and FUSE file systems.
bool IsNetworkOrFuseFileSystem(int64_t f_type);

/// One record: the hash of a file's bytes and the status of that file when
/// they were read. 72 bytes, as in the file.
struct CachedHash {
  uint64_t key = 0;  ///< HashCache::Key of the file's path
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  Md5Bytes md5{};
  uint32_t recorded_s = 0;  ///< when it was hashed, seconds since 1970
  uint32_t seen_day = 0;    ///< when it was last hashed or trusted, days since 1970

  FileStatus Status() const { return {dev, ino, size, mtime_ns, ctime_ns}; }
};
static_assert(sizeof(CachedHash) == 72, "the record as it is in the file");

struct HashCacheOptions {
  std::string folder;      ///< HashCacheFolder()
  std::string machine_id;  ///< MachineId()
  HashCacheUse use;
  const HashCacheSystem* system = nullptr;  ///< the real one when null
  size_t max_entries = 2'000'000;
  uint32_t max_age_days = 30;  ///< a record not seen for longer is dropped
  /// Records hashed in this run kept in memory; more go to a temporary file.
  size_t spill_records = 65536;
  /// Told the one note of each thing the cache did not like (shown under
  /// --verbose); never an error.
  std::function<void(std::string_view)> note;
};

class HashCache {
 public:
  /// The cache of one run. Never fails: a cache that cannot be used is
  /// neither read nor written, and says why once through the note.
  static std::unique_ptr<HashCache> Open(HashCacheOptions options);
  ~HashCache();
  HashCache(const HashCache&) = delete;
  HashCache& operator=(const HashCache&) = delete;

  bool reading() const { return reading_; }
  bool writing() const { return writing_; }
  /// The cache file's path (shown in notes).
  std::string FilePath() const;

  /// Stops reading and writing for this run, with a note saying why.
  void Disable(std::string_view why);
  /// True when the cache's folder is the folder open at `root_fd` or lies
  /// below it: a tree that would hold the cache is not served by it.
  bool Within(int root_fd) const;

  /// The key of the file at `below` (its path below the tree's folder,
  /// "/"-separated) in the tree whose folder's absolute path is `root`: 24
  /// bits of the folder's hash, then 40 of the path's, so that a tree's
  /// records lie together. Two paths may share a key; the status a record
  /// must match keeps them apart.
  static uint64_t Key(std::string_view root, std::string_view below);

  struct Probe {
    uint64_t key = 0;
    uint32_t index = 0;  ///< the caller's
  };
  /// Sorts `probes` by key and calls `found` with the index, the record and
  /// its ordinal (for Seen) of every probe whose key the cache holds, in key
  /// order, reading only the blocks the keys fall in. A block that fails its
  /// check ends the pass: the file is then ignored and rebuilt.
  void Find(
      std::vector<Probe>& probes,
      const std::function<void(uint32_t index, const CachedHash& record, uint32_t ordinal)>& found);

  /// The rules that depend on the record alone: recorded not in the future,
  /// seen within max_age_days, hashed at least 2 s after its modification
  /// and change times, with an inode and a change time.
  bool Fresh(const CachedHash& record) const;
  /// Whether files on `dev` may be trusted and recorded; `fd_on_device`
  /// (called only for a device not met before) gives a descriptor of a file
  /// on it, or -1.
  bool TrustsDevice(uint64_t dev, const std::function<UniqueFd()>& fd_on_device);
  bool TrustsDevice(uint64_t dev, int fd);
  /// The hash `record` (ordinal `ordinal`) vouches for, given the status the
  /// file has now: the record is fresh, the status is the one recorded and
  /// has an inode and a change time, and the device is trusted. Marks the
  /// record seen.
  std::optional<Md5Bytes> Vouch(const CachedHash& record, uint32_t ordinal,
                                const FileStatus& status,
                                const std::function<UniqueFd()>& fd_on_device);
  /// Marks the record `ordinal` as seen this run (safe from any thread).
  void Seen(uint32_t ordinal);
  /// Record `ordinal` of the file Find read (its block passed its check
  /// then), read again by itself: 72 bytes, nothing kept in memory.
  std::optional<CachedHash> ReadRecord(uint32_t ordinal) const;
  /// True when `record` was seen today already (Seen would change nothing).
  bool SeenToday(const CachedHash& record) const { return record.seen_day >= Today(); }

  /// Records the hash (hex) read from the open `fd`, whose status before the
  /// read was `before` (a change during the read moves its change time, so
  /// such a record never matches). Nothing is recorded when not writing,
  /// for a racy or untrusted status. Safe from any thread.
  void Record(uint64_t key, int fd, const FileStatus& before, std::string_view hex);
  /// The same with both statuses given and the device already judged.
  void Record(uint64_t key, const FileStatus& before, const FileStatus& after, const Md5Bytes& md5,
              bool device_trusted);

  /// Writes what the run learnt, merged with the file as it is now (another
  /// run may have replaced it meanwhile), under the lock; records not seen
  /// for max_age_days are dropped, and the oldest-seen beyond max_entries.
  /// Failures are notes. Call once, when no other thread uses the cache.
  void Save();

  class Mapped;  // a cache file, mapped (hash_cache.cc)

 private:
  explicit HashCache(HashCacheOptions options);
  void Note(const std::string& text);
  void Ignore(const std::string& why);  // the file: ignored and rebuilt
  void OpenFile();
  int64_t Now() const;
  uint32_t Today() const;
  void Spill();  // with mu_ held
  bool WriteMerged(int out, Mapped* old, bool with_touches, std::string& why);

  HashCacheOptions options_;
  const HashCacheSystem* system_;
  bool reading_ = false;
  bool writing_ = false;
  bool rebuild_ = false;  ///< the file there is ignored: written anew
  UniqueFd folder_;
  std::string name_;  ///< the file's name in the folder
  std::unique_ptr<Mapped> file_;

  std::mutex notes_mu_;
  std::set<std::string> noted_;

  std::mutex devices_mu_;
  std::unordered_map<uint64_t, bool> devices_;

  // Records seen this run whose stored day is older than today, by ordinal.
  std::unique_ptr<std::atomic<uint64_t>[]> touched_;
  size_t touched_words_ = 0;
  std::atomic<bool> any_touched_{false};

  std::mutex pending_mu_;
  std::vector<CachedHash> pending_;  ///< recorded this run, not spilled yet
  UniqueFd spill_;
  struct Run {
    int64_t offset = 0;
    size_t count = 0;
  };
  std::vector<Run> runs_;  ///< sorted runs in spill_
  bool spill_failed_ = false;
};

}  // namespace ork::transfer
