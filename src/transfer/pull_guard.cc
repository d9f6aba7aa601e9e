/*
 * Classifies what stands at a local path and decides whether it may be replaced or removed, in two
 * looks. LookAtTarget runs first and keeps the status it saw in a PullTarget; RecheckTarget later
 * compares that status with the file's present one and reads the file only if nothing but the
 * change time moved. DeleteIfOwn makes both looks in one call. All three rest on IsOwn, which asks
 * the record about the status first and about the MD5 only when that is not enough.
 */
#include "transfer/pull_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "transfer/beneath.h"
#include "transfer/file_digest.h"
#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

Error SysError(const char* op, std::string_view path, int err) {
  return Error::New(std::string(op) + " " + OneLine(path) + ": " + std::strerror(err));
}

// The longest part of a relative path.
size_t LongestPart(std::string_view path) {
  // For "d/abc" the parts end at 1 and 5 and start at 0 and 2, so they measure 1 and 3 and the
  // result is 3.
  size_t longest = 0;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    longest = std::max(longest, end - start);
    if (slash == std::string_view::npos) return longest;
    start = slash + 1;
  }
}

// The MD5 of the regular file open at `fd`, of size `size`.
Result<std::string> HashOf(int fd, int64_t size, std::string_view path) {
  auto digest = DigestOpenFile(fd, std::string(path), {.size_at_open = size, .sniff_type = false});
  if (!digest) return digest.error();
  return digest->hash;
}

// Whether the regular file open at `fd` of status `st` is the pull's own.
Result<bool> IsOwn(int fd, const FileStatus& st, std::string_view path, const PullRecord& record,
                   const std::optional<std::string>& known_hash) {
  // A matching status settles it without reading the file, and a path the record does not know has
  // no hash to compare with, so only a known path with another status costs a read.
  if (record.StatusMatches(path, st)) return true;
  if (!record.Knows(path)) return false;
  std::optional<std::string> hash = known_hash;
  if (!hash) {
    auto h = HashOf(fd, st.size, path);
    if (!h) return h.error();
    hash = *h;
  }
  return record.HashMatches(path, st, *hash);
}

}  // namespace

Result<PullTarget> LookAtTarget(int root, const RemoteEntry& e, const PullRecord& record,
                                bool force, const TargetCache& cache) {
  PullTarget t;
  const std::string_view path = e.Path();
  // Tested before the root, so a dry run without a folder fails on such a name too.
  if (LongestPart(path) > NAME_MAX) return SysError("open", path, ENAMETOOLONG);
  if (root < 0) return t;
  auto refuse = [&]() -> Result<PullTarget> {
    if (force) {
      t.kind = PullTarget::Kind::kReplace;
      return t;
    }
    return Error::New(record.Knows(path) ? kChangedHereText : kNotPlacedReplaceText);
  };
  // Without O_NONBLOCK, opening a FIFO for reading would wait until a writer came.
  OpenResult f = OpenBeneath(root, path, O_RDONLY | O_NONBLOCK);
  if (!f.ok()) {
    // Nothing there, or a folder on the way that is missing, a file or a
    // link: the folder's opening tells those apart later.
    if (f.err == ENOENT || f.err == ENOTDIR) return t;
    if (f.err != ELOOP) return SysError("open", path, f.err);
    const auto [folder, name] = SplitLast(path);
    OpenResult dir = OpenFolderBeneath(root, folder, /*create=*/false);
    // The name is looked at without following it, so the status is that of the link itself. If the
    // folder does not open or the name has gone, the target counts as absent.
    struct stat st {};
    if (!dir.ok() ||
        ::fstatat(dir.fd.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return t;
    }
    // A link at the target: never the pull's own, and never followed.
    t.status = FileStatus::Of(st);
    return refuse();
  }
  struct stat st {};
  if (::fstat(f.fd.get(), &st) != 0) return SysError("stat", path, errno);
  t.status = FileStatus::Of(st);
  // Stands before any use of `force`, which therefore never replaces a folder.
  if (S_ISDIR(st.st_mode)) return Error::New("Error! a folder is in the way");
  if (!S_ISREG(st.st_mode)) return refuse();
  std::optional<std::string> hash;
  // Only a file of the entry's size can hold its bytes. A local file of 6 bytes against an entry
  // of 3 skips the hashing here and goes straight to the question of whose it is.
  if (e.Size() && st.st_size == *e.Size()) {
    // The cache vouches for the entry's bytes: nothing to read.
    if (cache.cache && cache.vouches &&
        cache.vouches->Holds(*cache.cache, cache.pos, t.status, f.fd.get())) {
      t.kind = PullTarget::Kind::kIdentical;
      t.hash = e.Hash().value_or("");
      return t;
    }
    auto h = HashOf(f.fd.get(), st.st_size, path);
    if (!h) return h.error();
    // Recorded whether or not it equals the entry's hash, since it is true of the local file
    // either way.
    if (cache.cache) {
      cache.cache->Record(HashCache::Key(cache.root_path, path), f.fd.get(), t.status, *h);
    }
    if (e.HashIs(*h)) {
      t.kind = PullTarget::Kind::kIdentical;
      t.hash = *h;
      return t;
    }
    hash = *h;
  }
  // A hash computed above is handed on, so the file is not read twice; it is empty when the sizes
  // differ.
  auto own = IsOwn(f.fd.get(), t.status, path, record, hash);
  if (!own) return own.error();
  if (!*own) return refuse();
  t.kind = PullTarget::Kind::kReplace;
  return t;
}

Error RecheckTarget(int dir, const std::string& name, const PullTarget& target,
                    const PullRecord& record, std::string_view path, bool force) {
  if (target.kind != PullTarget::Kind::kReplace || force) return {};
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};  // gone meanwhile: nothing is lost
    return SysError("stat", name, errno);
  }
  const FileStatus now = FileStatus::Of(st);
  if (now == target.status) return {};
  // With the old change time copied in, any difference left is a real one: a size gone from 3 to
  // 16 is refused, a change time gone from 100 to 200 alone is not yet.
  FileStatus same_times = now;
  same_times.ctime_ns = target.status.ctime_ns;
  if (same_times == target.status && S_ISREG(st.st_mode)) {
    OpenResult f = OpenBeneath(dir, name, O_RDONLY | O_NONBLOCK);
    struct stat opened {};
    // The name could have been given to another file between the two calls, so the opened file
    // must have the status just seen before its content counts.
    if (f.ok() && ::fstat(f.fd.get(), &opened) == 0 && FileStatus::Of(opened) == now) {
      auto own = IsOwn(f.fd.get(), now, path, record, std::nullopt);
      if (!own) return own.error();
      if (*own) return {};
    }
  }
  return Error::New(kChangedHereText);
}

Error DeleteIfOwn(int root, std::string_view path, PullRecord& record, bool force, bool dry_run) {
  const auto [folder, name_view] = SplitLast(path);
  // A copy, because the system calls need a terminating null that a view does not promise.
  const std::string name(name_view);
  OpenResult dir = OpenFolderBeneath(root, folder, /*create=*/false);
  if (!dir.ok()) return dir.err == ENOENT ? Error() : SysError("open", folder, dir.err);
  struct stat st {};
  if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Error() : SysError("stat", path, errno);
  }
  const FileStatus seen = FileStatus::Of(st);
  if (!force) {
    // Stays false for a link, a folder, a file that does not open and one swapped before the open,
    // so all of these are refused.
    bool own = false;
    if (S_ISREG(st.st_mode)) {
      OpenResult f = OpenBeneath(dir.fd.get(), name, O_RDONLY | O_NONBLOCK);
      struct stat opened {};
      if (f.ok() && ::fstat(f.fd.get(), &opened) == 0 && FileStatus::Of(opened) == seen) {
        auto is_own = IsOwn(f.fd.get(), seen, path, record, std::nullopt);
        if (!is_own) return is_own.error();
        own = *is_own;
      }
    }
    if (!own) return Error::New(kNotPlacedDeleteText);
    // Looked at again just before it goes: a file changed meanwhile stays.
    if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        FileStatus::Of(st) != seen) {
      return Error::New(kNotPlacedDeleteText);
    }
  }
  // Placed after the checks and before the removal, so a dry run gives the same refusals but
  // leaves the file and the record alone.
  if (dry_run) return {};
  // With flags of 0 a link is removed and not what it points to, and a folder is an error. ENOENT
  // passes, so the record forgets the path then too.
  if (::unlinkat(dir.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return SysError("remove", path, errno);
  }
  record.Forget(path);
  return {};
}

bool IsPullTempName(std::string_view name) {
  return name.starts_with(".ork-pull-") && name.ends_with(".part") && name != kPullRecordTempName;
}

void RemoveStaleTempFiles(int dir, const std::function<bool(std::string_view name)>& listed) {
  // Opening "." gives a separate descriptor with its own read position, which closedir may close
  // while the caller's `dir` stays open.
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  // On success the stream owns `fd`; on failure it is still ours to close.
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  // Names are gathered first and removed afterwards, because readdir does not promise what it
  // returns for a folder that changes while it is read.
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (IsPullTempName(name) && !listed(name)) stale.emplace_back(name);
  }
  for (const std::string& name : stale) ::unlinkat(dir, name.c_str(), 0);
  ::closedir(d);
}

}  // namespace ork::transfer
