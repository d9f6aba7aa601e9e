// What a pull placed in a folder, kept inside it beside the lock
// (DIR/.ork-pull.record), so that a later pull replaces or deletes a local
// file only while it is still the pull's own: a file whose status (device,
// inode, size, modification and change times) is the one recorded, or
// whose content still hashes to what was placed. A file edited since, or
// one another program made, is never the pull's own.
//
// The file is lines of text: a header, then one row per file placed, and
// the intents a run appends just before each rename (so that a run killed
// after a rename still knows the file it put there). A new record is
// written beside it and renamed over it, so it is never torn; a torn
// intent at its end is not a line and is ignored. Nothing in memory keeps
// a path: each row is three 64-bit keys (the path's, the status's and the
// hash's), so a record of a million files costs some 25 MB.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/file_status.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace ork::transfer {

inline constexpr const char* kPullRecordName = ".ork-pull.record";
/// Where a new record is written before it replaces the old one.
inline constexpr const char* kPullRecordTempName = ".ork-pull-record.part";

/// One line of the record: a file placed (or found identical and adopted),
/// or the intent written just before a verified temporary file is renamed
/// to `path` (the rename changes the change time, so an intent has none).
struct RecordRow {
  enum class Kind : uint8_t { kPlaced, kIntent };
  Kind kind = Kind::kPlaced;
  FileStatus status;
  std::string hash;  ///< 32 lowercase hexadecimal digits
  std::string path;  ///< below the folder, as the entry's path
  bool operator==(const RecordRow&) const = default;
};

/// "P DEV INO SIZE MTIME CTIME HASH PATH\n" or "I DEV INO SIZE MTIME HASH
/// CHECK PATH\n" (times in nanoseconds; CHECK, of every other field, tells
/// an intent cut short by a kill from a whole one).
std::string EncodeRecordRow(const RecordRow& row);
/// The row one line (without its line end) holds; none when it is not a
/// row: a field missing or malformed, a path that is not clean or holds a
/// control character.
std::optional<RecordRow> DecodeRecordRow(std::string_view line);

/// Why a record file of status `st` (taken without following links) is not
/// to be trusted: not a regular file, more than one link, another owner
/// than `euid`, writable by group or others. None when it is.
std::optional<std::string> RecordDistrust(const struct stat& st, uid_t euid);

/// The record of one folder for one run: what it says of each path, and
/// (in a real run) the new record being made. The judging calls are safe
/// from many threads at once; so are the writing calls, each path being
/// written by one thread.
class PullRecord {
 public:
  /// An empty record (a folder never pulled), which writes nothing.
  PullRecord() = default;
  /// Reads the record of the folder open at `root`, opened without
  /// following links. One that is missing, not trusted or not a record
  /// counts as empty; one that is there but not trusted (or not a record)
  /// is rewritten by Finish, and `note` says why. With `writable`, the
  /// calls below write beneath `root`; otherwise they write nothing.
  PullRecord(int root, bool writable, std::string* note);
  PullRecord(const PullRecord&) = delete;
  PullRecord& operator=(const PullRecord&) = delete;

  /// Whether any row names `path`.
  bool Knows(std::string_view path) const;
  /// Whether a placed row of `path` has the status `st`: the file is the
  /// one placed, untouched (nothing need be read).
  bool StatusMatches(std::string_view path, const FileStatus& st) const;
  /// Whether content hashing to `hash` at `path`, of status `st`, is the
  /// pull's own: a placed row of that hash (the status changed, the
  /// content did not: a chmod, a backup tool, touch), or an intent of that
  /// file (device, inode, size, modification time) and hash.
  bool HashMatches(std::string_view path, const FileStatus& st, std::string_view hash) const;

  /// Writes the intent to rename a verified temporary file of status `temp`
  /// and hash `hash` to `path`, before the rename.
  Error Intent(std::string_view path, const FileStatus& temp, std::string_view hash);
  /// Records that `path` holds the file of status `st`, placed with (or
  /// found identical to) `hash`; nothing is written when that is what the
  /// record says already.
  Error Placed(std::string_view path, const FileStatus& st, std::string_view hash);
  /// Forgets `path` (its file was deleted).
  void Forget(std::string_view path);
  /// Once every worker has ended: when anything changed (or the record
  /// was not trusted), the new record (the rows written, and every row
  /// kept of paths neither written nor forgotten) replaces the old;
  /// otherwise nothing is written.
  Error Finish();

 private:
  struct Slot {
    uint64_t path;
    uint64_t status;  ///< low bit: 1 for an intent
    uint64_t hash;
  };
  void Read(int fd, const struct stat& st);
  std::pair<const Slot*, const Slot*> Rows(std::string_view path) const;
  Error WriteNew(std::string_view line);      // mu_ held
  Error FlushNew();                           // mu_ held
  Error AppendLive(const std::string& line);  // mu_ held
  Error Fail(const char* op, const char* name, int err) const;

  int root_ = -1;
  bool writable_ = false;
  bool rewrite_ = false;          ///< there, but not trusted or not a record
  std::vector<Slot> slots_;       ///< sorted by path key
  std::vector<uint8_t> dropped_;  ///< by slot; each path's set by one thread
  std::atomic<bool> changed_{false};
  std::mutex mu_;
  UniqueFd live_;            ///< the trusted record, open for reading and appending
  int64_t live_size_ = 0;    ///< its size when read: later bytes are this run's intents
  bool live_torn_ = false;   ///< it does not end with a line end
  UniqueFd next_;            ///< the new record, once a row is written
  std::string next_buffer_;  ///< rows not written to next_ yet
};

}  // namespace ork::transfer
