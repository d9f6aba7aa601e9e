// Local files as the entry commands see them: the remote path a local path
// becomes, the walk of a directory tree into a FileMap (hidden names and one
// exclusion pattern skipped), the content hash and the media type of a file.
// Nothing here talks to the service or prints; skip notes go back to the
// caller. Every function is safe to call from several threads at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace ork::transfer {

/// A relative "/"-separated path with no leading or trailing "/" and no
/// empty, "." or ".." elements; backslashes are ordinary characters.
std::string CleanRemotePath(std::string_view path);

/// Lexical cleaning of a local path (collapse "//", drop ".", resolve "..");
/// "." for an empty result, like a shell would read it.
std::string CleanLocalPath(std::string_view path);

/// Shell-style glob over a whole path: `*` any run without "/", `?` one
/// character other than "/", `[...]` classes (ranges, `^` or `!` negates),
/// `\` escapes. A malformed pattern matches nothing.
bool GlobMatch(std::string_view pattern, std::string_view name);

/// What the walk saw of one item.
struct FileInfo {
  std::string name;  ///< the item's own name
  int64_t size = 0;
  mode_t mode = 0;
  std::time_t mtime = 0;
  bool is_dir = false;
  /// The item's path below the root ("/"-separated, no leading "/") when it
  /// differs from its key, else empty: the key drops blanks at the end of a
  /// name ("Icon\r"), so the file must be opened by this path instead.
  std::string local;
};

/// Remote path -> what the walk saw, plus the paths in walk order.
class FileMap {
 public:
  bool Contains(const std::string& path) const { return m_.count(path) != 0; }
  /// The live paths in walk order. After Remove() the first call compacts
  /// the list (O(n) once); Remove() itself is O(1).
  const std::vector<std::string>& Keys() const;
  /// Deletes `path`; its first occurrence leaves Keys(), the others keep their order.
  void Remove(const std::string& path);
  /// Stores `info` under `path`, appending the path to Keys() when it is new.
  void Put(const std::string& path, FileInfo info);
  size_t size() const { return m_.size(); }
  const FileInfo* Find(const std::string& path) const;

 private:
  struct Slot {
    FileInfo info;
    size_t pos = 0;  // index in keys_
  };
  // A mutex that copies and moves as a fresh one, so FileMap stays a value.
  struct CompactLock {
    std::mutex mu;
    CompactLock() = default;
    CompactLock(const CompactLock&) {}
    CompactLock& operator=(const CompactLock&) { return *this; }
  };
  void Compact() const;

  // Compaction renumbers Slot::pos and drops dead slots of keys_, both
  // invisible through the public interface, under lock_.
  mutable std::unordered_map<std::string, Slot> m_;
  mutable std::vector<std::string> keys_;
  mutable std::vector<bool> dead_;  // parallel to keys_
  mutable size_t removed_ = 0;      // dead slots in keys_
  mutable CompactLock lock_;
};

struct DirListing {
  FileMap files;
  std::vector<std::string> notes;  ///< "Skipped hidden file: /.env", ... in walk order
  /// Paths below the root (with a leading "/") of folders that could not be
  /// listed and items that could not be looked at, in walk order. The walk
  /// passes over them silently; a caller that deletes what is missing
  /// locally should not treat their contents as gone.
  std::vector<std::string> unlisted;
};

/// Walks `dir` depth-first in byte order of names, without following links
/// below the root (the root itself may be a link). Errors: "No directory
/// specified!", "Path (%s) does not exist, or is not a directory!", and
/// "Path (%s) cannot be read: <reason>" when the root exists but cannot be
/// looked at or listed. The exclusion pattern is anchored at the root.
Result<DirListing> GetFilesFromDir(const std::string& dir, const std::string& exclude);

/// MD5 of the file's bytes as 32 lowercase hex digits, streamed. Errors:
/// "open PATH: <reason>", "read PATH: <reason>" (a folder: "Is a directory"),
/// "open PATH: not a regular file" for FIFOs, devices and sockets.
Result<std::string> FileHash(const std::string& path);

/// FileHash and the media type of one file from a single pass over it: the
/// type is sniffed from the first 512 bytes the hash reads (zero-padded).
/// `type` is absent when it cannot be told (an empty file); errors as for
/// FileHash.
struct FileDigest {
  std::string hash;
  std::optional<std::string> type;
};
Result<FileDigest> FileHashAndType(const std::string& path);

/// The sniffing rules over one buffer (at most 512 bytes are looked at).
std::string SniffContentType(std::string_view data);

}  // namespace ork::transfer
