// The walk of a local directory tree into the files the entry commands send
// (hidden names and excluded patterns skipped, included ones kept, links to
// folders followed where asked), and the same skip rules for paths that
// need not exist yet. Nothing here talks to the service or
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

#include "transfer/file_status.h"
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
  /// (CleanRemotePath(RemotePath()) == RemotePath()), compared exactly with
  /// entry paths.
  std::string_view RemotePath() const { return {key_, key_size_}; }
  /// The path below the root to open the file by ("/"-separated, no
  /// leading "/"). The remote path drops blanks at the ends of the path (" lead",
  /// "Icon\r"), so the two may differ.
  std::string_view Local() const {
    return local_size_ == 0 ? RemotePath() : std::string_view(key_ + key_size_, local_size_);
  }

  int64_t size = 0;

 private:
  const char* key_ = nullptr;
  uint32_t key_size_ = 0;
  uint32_t local_size_ = 0;  ///< when not 0, the local path follows the key
};

/// What a walk (and a PathFilter) leaves out besides hidden names, and what
/// it keeps whatever else says so. Each pattern is anchored at the walked
/// folder; `**` as a whole element spans folders (PathMatch).
struct FilterRules {
  std::vector<std::string> exclude;  ///< every --exclude, and the lines of --exclude-from
  std::vector<std::string> include;  ///< every --include: kept even when hidden or excluded
};

/// The patterns of an --exclude-from file: one a line, CR and trailing
/// blanks stripped, blank lines and lines starting with "#" ignored, every
/// other character literal ("!" included). Errors: "Error! Cannot read the
/// patterns in %s: <reason>" (escaped), also for a file over 1 MiB.
Result<std::vector<std::string>> ReadPatternFile(const std::string& path);

/// True for the names ork gives its own files in a folder it pulls into
/// (".ork-pull.lock", ".ork-pull.record", ".ork-pull-*.part"): never walked,
/// sent, pulled over or deleted, whatever an include says.
bool IsOwnName(std::string_view name);

/// How a walk treats a link that leads to a folder. Links to files are
/// always read as the files they name.
enum class FolderLinks : uint8_t {
  kAsFiles,     ///< an item like any link (what pull's --delete compares)
  kInsideRoot,  ///< walked as that folder when it lies inside the root
  kAnywhere,    ///< walked wherever it lies (--follow-links)
};

struct WalkOptions {
  FilterRules rules;
  FolderLinks folder_links = FolderLinks::kAsFiles;
};

/// A folder the walk reached through a link, held open: the files found
/// below it are opened beneath this handle (DirListing::Where).
struct LinkedFolder {
  UniqueFd fd;
  uint32_t first = 0;            ///< the first of its files (an index into DirListing::files)
  uint32_t end = 0;              ///< one past its last file
  uint32_t parent = UINT32_MAX;  ///< the linked folder it lies in, if any
  uint32_t prefix = 0;           ///< length of its path below the root, with the "/" after it
};

struct DirListing {
  /// The texts of `files`.
  TextArena texts;
  /// The folder as the user named it, held open: every file of the listing
  /// is opened below this handle (or below a linked folder's, see Where),
  /// so the folder that was walked is the one that is read, whatever its
  /// name resolves to later.
  UniqueFd root;
  /// The root's absolute path as shown in messages (lexically cleaned).
  std::string root_path;
  /// Every file in walk order. Two files may share a key (" a" and "a");
  /// the caller decides what that means.
  std::vector<LocalFile> files;
  std::vector<std::string> notes;  ///< "Skipped hidden file: /.env", ... in walk order
  /// Paths below the root (with a leading "/") of folders that could not be
  /// listed and items that could not be looked at, in walk order, linked
  /// folders skipped included. The walk passes over them; a caller that
  /// deletes what is missing locally should not treat their contents as gone.
  std::vector<std::string> unlisted;
  /// Folders reached through links, in walk order.
  std::vector<LinkedFolder> linked;
  /// Links to folders that were not followed (outside the root, loops,
  /// pseudo file systems).
  size_t links_skipped = 0;

  /// Where file `i` is opened: a folder handle and the path below it.
  struct Place {
    int fd;
    std::string_view path;
  };
  Place Where(size_t i) const;
};

/// Walks `dir` depth-first in byte order of names. Below the root a link to
/// a folder is followed as `options.folder_links` says, never into a loop
/// ("Skipped looping link: %s"), a pseudo file system or, below a linked
/// folder, across a further mount; the root itself may be a link. The
/// folder is opened as named, so the system resolves it ("lnk/.." is the
/// parent of the link's target); its shown path is cleaned lexically and
/// made absolute. Errors: "No directory specified!", "Path (%s) does not
/// exist, or is not a directory!", and "Path (%s) cannot be read: <reason>"
/// when the root exists but cannot be looked at or listed. The patterns are
/// anchored at the shown root.
/// `opened`, when given, is called once the root is open, before the walk
/// (a caller may start other work then, such as fetching a listing).
/// `statuses`, when given, gets the status the walk saw of each file, one
/// per file of the listing (all 0 for a link: what it names was not looked
/// at).
Result<DirListing> GetFilesFromDir(const std::string& dir, const WalkOptions& options,
                                   const std::function<void()>& opened = nullptr,
                                   FileStatuses* statuses = nullptr);
/// The same with one exclusion pattern (none when empty), links kept as files.
Result<DirListing> GetFilesFromDir(const std::string& dir, const std::string& exclude,
                                   const std::function<void()>& opened = nullptr);

/// The walk's skip rules, for paths that need not exist yet (what a pull
/// would write below `dir`) and for the walk itself: ork's own names, a
/// hidden part (a name starting with "."), and the patterns anchored at
/// `dir` exactly as GetFilesFromDir anchors them, tried on every folder on
/// the way and on the path itself. A path an include matches is kept, and
/// so is what lies below it unless it is hidden or excluded in its turn.
class PathFilter {
 public:
  /// Errors as GetFilesFromDir's for an empty `dir` or an unknown working folder.
  static Result<PathFilter> For(const std::string& dir, const FilterRules& rules);
  static Result<PathFilter> For(const std::string& dir, const std::string& exclude);
  /// "hidden" or "excluded" for a clean relative path the walk would skip,
  /// else null.
  const char* Skip(std::string_view path) const;
  /// The folder's absolute path as shown in messages.
  const std::string& root() const { return root_; }

  // The rules over an absolute path below root().
  bool Included(std::string_view abs) const;
  bool Excluded(std::string_view abs) const;
  /// Whether an include could match something below the folder `abs`.
  bool IncludedBelow(std::string_view abs) const;

 private:
  struct Pattern {
    std::string text;
    bool spans = false;  ///< holds a `**` element
  };
  static bool Any(const std::vector<Pattern>& patterns, std::string_view abs);
  std::string root_;
  std::vector<Pattern> excludes_;
  std::vector<Pattern> includes_;
};

}  // namespace ork::transfer
