// Local files as the entry commands see them: the remote path a local path
// becomes, the walk of a directory tree into its files (hidden names and one
// exclusion pattern skipped), the content hash and the media type of a file.
// Nothing here talks to the service or prints; skip notes go back to the
// caller. The functions keep no state of their own, so several threads may
// call them at once; a DirListing is not synchronised: once made, threads
// may read it (and open files below its root handle) but not change it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/unique_fd.h"

namespace ork::transfer {

/// A relative "/"-separated path with no leading or trailing "/" and no
/// empty, "." or ".." elements; backslashes are ordinary characters. Blanks
/// at either end go, also those a first cleaning uncovers ("/ a" is "a"),
/// so that cleaning a clean path changes nothing.
std::string CleanRemotePath(std::string_view path);

/// Lexical cleaning of a local path (collapse "//", drop ".", resolve "..");
/// "." for an empty result, like a shell would read it.
std::string CleanLocalPath(std::string_view path);

/// Shell-style glob over a whole path: `*` any run without "/", `?` one
/// character other than "/", `[...]` classes (ranges, `^` or `!` negates),
/// `\` escapes. A malformed pattern matches nothing.
bool GlobMatch(std::string_view pattern, std::string_view name);

/// The pattern a walk of `root` (absolute and lexically clean) matches each
/// path against for the exclusion `exclude`: anchored at the root, whose own
/// characters are escaped ("/w/[draft]" matches itself), unless it climbs
/// out of it with "..". Empty (nothing excluded) for an empty or malformed
/// exclusion.
std::string ExclusionPattern(const std::string& root, std::string_view exclude);

/// One file (or link) the walk found.
struct LocalFile {
  /// The one remote path the file becomes: a clean remote path
  /// (CleanRemotePath(key) == key), compared exactly with entry paths.
  std::string key;
  /// The file's path below the root ("/"-separated, no leading "/") when it
  /// differs from its key, else empty: the key drops blanks at the ends of
  /// the path (" lead", "Icon\r"), so the file is opened by this path.
  std::string local;
  int64_t size = 0;
  std::time_t mtime = 0;

  /// The path below the root to open the file by.
  const std::string& Local() const { return local.empty() ? key : local; }
};

struct DirListing {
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

/// MD5 of the file's bytes as 32 lowercase hex digits, streamed. Errors:
/// "open PATH: <reason>", "read PATH: <reason>" (a folder: "Is a directory"),
/// "open PATH: not a regular file" for FIFOs, devices and sockets.
Result<std::string> FileHash(const std::string& path);

/// Opens `path` (relative to the folder open at `dir_fd`, or AT_FDCWD) for
/// reading, as the system resolves it; `shown` names it in errors. A FIFO,
/// device or socket is refused ("open PATH: not a regular file") instead of
/// blocking on it; a folder opens, and reading it fails with "Is a directory".
Result<UniqueFd> OpenContentAt(int dir_fd, const std::string& path, const std::string& shown);

/// FileHash and the media type of one file from a single pass over it: the
/// type is sniffed from the first 512 bytes the hash reads (zero-padded).
/// `type` is absent when it cannot be told (an empty file); `size` is the
/// count of bytes hashed. Errors as for FileHash.
struct FileDigest {
  std::string hash;
  std::optional<std::string> type;
  int64_t size = 0;
};
Result<FileDigest> FileHashAndType(const std::string& path);
/// The same over a file already open, read from its first byte by
/// positioned reads (the descriptor's offset is neither used nor moved);
/// `name` names the file in errors.
Result<FileDigest> DigestOpenFile(int fd, const std::string& name);

/// The sniffing rules over one buffer (at most 512 bytes are looked at).
std::string SniffContentType(std::string_view data);

}  // namespace ork::transfer
