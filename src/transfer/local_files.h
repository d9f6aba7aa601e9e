// The walk of a local directory tree into the files the entry commands send
// (hidden names and one exclusion pattern skipped), and the same skip rules
// for paths that need not exist yet. Nothing here talks to the service or
// prints; skip notes go back to the caller. The functions keep no state of
// their own, so several threads may call them at once; a DirListing is not
// synchronised: once made, threads may read it (and open files below its
// root handle) but not change it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/text_arena.h"
#include "util/unique_fd.h"

namespace ork::transfer {

/// One file (or link) the walk found. Its texts live in the arena of the
/// DirListing (or whatever made it), which must outlive it. 24 bytes: a
/// walk of a million files holds a million.
class LocalFile {
 public:
  LocalFile() = default;
  /// A file whose key and path (the same, or not) are kept in `texts`.
  static LocalFile Kept(TextArena& texts, std::string_view key, std::string_view local,
                        int64_t size);

  /// The one remote path the file becomes: a clean remote path
  /// (CleanRemotePath(Key()) == Key()), compared exactly with entry paths.
  std::string_view Key() const { return {key_, key_size_}; }
  /// The path below the root to open the file by ("/"-separated, no
  /// leading "/"). The key drops blanks at the ends of the path (" lead",
  /// "Icon\r"), so the two may differ.
  std::string_view Local() const {
    return local_size_ == 0 ? Key() : std::string_view(key_ + key_size_, local_size_);
  }

  int64_t size = 0;

 private:
  const char* key_ = nullptr;
  uint32_t key_size_ = 0;
  uint32_t local_size_ = 0;  ///< when not 0, the local path follows the key
};

struct DirListing {
  /// The texts of `files`.
  TextArena texts;
  /// The folder as the user named it, held open: every file of the listing
  /// is opened below this handle, so the folder that was walked is the one
  /// that is read, whatever its name resolves to later.
  UniqueFd root;
  /// The root's absolute path as shown in messages (lexically cleaned).
  std::string root_path;
  /// Every file in walk order. Two files may share a key (" a" and "a");
  /// the caller decides what that means.
  std::vector<LocalFile> files;
  std::vector<std::string> notes;  ///< "Skipped hidden file: /.env", ... in walk order
  /// Paths below the root (with a leading "/") of folders that could not be
  /// listed and items that could not be looked at, in walk order. The walk
  /// passes over them silently; a caller that deletes what is missing
  /// locally should not treat their contents as gone.
  std::vector<std::string> unlisted;
};

/// Walks `dir` depth-first in byte order of names, without following links
/// below the root (the root itself may be a link). The folder is opened as
/// named, so the system resolves it ("lnk/.." is the parent of the link's
/// target); its shown path is cleaned lexically and made absolute. Errors:
/// "No directory specified!", "Path (%s) does not exist, or is not a
/// directory!", and "Path (%s) cannot be read: <reason>" when the root
/// exists but cannot be looked at or listed. The exclusion pattern is
/// anchored at the shown root.
/// `opened`, when given, is called once the root is open, before the walk
/// (a caller may start other work then, such as fetching a listing).
Result<DirListing> GetFilesFromDir(const std::string& dir, const std::string& exclude,
                                   const std::function<void()>& opened = nullptr);

/// The walk's skip rules for paths that need not exist yet (what a pull
/// would write below `dir`): a hidden part (a name starting with "."), and
/// the exclusion pattern anchored at `dir` exactly as GetFilesFromDir
/// anchors it, tried on every folder on the way and on the path itself.
class PathFilter {
 public:
  /// Errors as GetFilesFromDir's for an empty `dir` or an unknown working folder.
  static Result<PathFilter> For(const std::string& dir, const std::string& exclude);
  /// "hidden" or "excluded" for a clean relative path the walk would skip
  /// (the first rule met from the top), else null.
  const char* Skip(std::string_view path) const;
  /// The folder's absolute path as shown in messages.
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::string pattern_;
};

}  // namespace ork::transfer
