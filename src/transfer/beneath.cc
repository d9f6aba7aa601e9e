#include "transfer/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ork::transfer {
namespace internal {

namespace {
// `how` is untyped so that the header can declare the pointer type without including the kernel's
// header. Like other system calls made through syscall, this returns -1 and sets errno on failure.
long SystemOpenat2(int dirfd, const char* path, void* how, size_t size) {
  return ::syscall(SYS_openat2, dirfd, path, how, size);
}
}  // namespace

Openat2Call openat2_call = SystemOpenat2;

namespace {
int SystemRename(int dir, const char* from, const char* to, unsigned flags) {
  return ::renameat2(dir, from, dir, to, flags);
}

// One pass over the folder's names; its own descriptor, so that `dir`
// keeps its place.
bool SystemListsBoth(int dir, const std::string& a, const std::string& b) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  bool seen_a = false;
  bool seen_b = false;
  while (const dirent* e = ::readdir(d)) {
    seen_a = seen_a || a == e->d_name;
    seen_b = seen_b || b == e->d_name;
    if (seen_a && seen_b) break;
  }
  ::closedir(d);
  return seen_a && seen_b;
}
}  // namespace

RenameCall rename_call = SystemRename;
ListsBothCall lists_both_call = SystemListsBoth;

}  // namespace internal

namespace {

// The parts of a relative path, or nothing when one is empty, "." or "..",
// the path starts with "/" or holds a NUL.
bool SplitParts(std::string_view path, std::vector<std::string>& parts) {
  // A NUL has to be refused because the system calls take C strings: "a\0b" would pass the checks
  // as one name and then open "a".
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // At the last part `slash` is npos, and substr cuts the oversized length down to what is left.
    // A trailing slash, as in "a/", leaves an empty last part and is refused.
    std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    parts.emplace_back(part);
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

OpenResult Failed(int err) {
  OpenResult r;
  r.err = err;
  return r;
}

// Has to receive the system call's result directly, since it reads errno and any call in between
// could change it.
OpenResult Opened(int fd) {
  OpenResult r;
  if (fd >= 0) {
    r.fd = UniqueFd(fd);
  } else {
    r.err = errno;
  }
  return r;
}

// One part at a time from `root`: every folder on the way opened with
// O_NOFOLLOW | O_DIRECTORY, the last part with O_NOFOLLOW.
OpenResult OpenByParts(int root, const std::vector<std::string>& parts, int flags, mode_t mode) {
  UniqueFd held;
  int at = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int fd = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Failed(errno);
    // The assignment closes the previous folder, which is no longer needed once the next one is
    // open. `root` never enters `held`, so it stays open for the caller.
    held = UniqueFd(fd);
    at = fd;
  }
  return Opened(::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

}  // namespace

std::pair<std::string_view, std::string_view> SplitLast(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

OpenResult OpenBeneath(int root, std::string_view path, int flags, mode_t mode) {
  std::vector<std::string> parts;
  // The check comes before either route so that both refuse the same paths; RESOLVE_BENEATH alone
  // would accept "a/../b".
  if (!SplitParts(path, parts)) return Failed(EINVAL);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  // openat2 answers EINVAL to a nonzero mode when nothing can be created, whereas openat ignores
  // it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const std::string text(path);
  for (;;) {
    const long fd = internal::openat2_call(root, text.c_str(), &how, sizeof how);
    if (fd >= 0) return OpenResult{UniqueFd(static_cast<int>(fd)), 0};
    if (errno == EINTR || errno == EAGAIN) continue;
    // Other errors, such as ELOOP for a link, are final. EPERM may also be a real refusal; the
    // walk then meets it again and reports its own errno.
    if (errno != ENOSYS && errno != EPERM) return Failed(errno);
    break;
  }
  return OpenByParts(root, parts, flags, mode);
}

OpenResult OpenFolderBeneath(int root, std::string_view folder, bool create) {
  constexpr int kFolder = O_RDONLY | O_DIRECTORY;
  if (folder.empty()) return Opened(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  OpenResult whole = OpenBeneath(root, folder, kFolder);
  // Only a missing folder leads to creation. A link or a file on the way gives another errno and
  // is returned before anything is made.
  if (whole.ok() || whole.err != ENOENT || !create) return whole;
  std::vector<std::string> parts;
  if (!SplitParts(folder, parts)) return Failed(EINVAL);
  OpenResult cur = Opened(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (const std::string& part : parts) {
    if (!cur.ok()) return cur;
    OpenResult next = OpenBeneath(cur.fd.get(), part, kFolder);
    if (!next.ok() && next.err == ENOENT) {
      // EEXIST is accepted because another process may have made the entry in the meantime. The
      // open that follows decides whether it is really a folder and not a link.
      if (::mkdirat(cur.fd.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return Failed(errno);
      next = OpenBeneath(cur.fd.get(), part, kFolder);
    }
    cur = std::move(next);
  }
  return cur;
}

int RemoveBeneath(int root, std::string_view path) {
  auto [folder, name] = SplitLast(path);
  // Only the folder part passes through OpenBeneath's check, so the last name has to be checked
  // here before it goes to unlinkat.
  if (name.empty() || name == "." || name == "..") return EINVAL;
  OpenResult dir = OpenFolderBeneath(root, folder, /*create=*/false);
  if (!dir.ok()) return dir.err;
  const std::string last(name);
  return ::unlinkat(dir.fd.get(), last.c_str(), 0) == 0 ? 0 : errno;
}

// For "a/b/c" this removes "c" in "a/b", then "b" in "a", then "a" in the root, and ends as the
// parent becomes empty. The first failure, such as a folder that still has entries, ends it
// quietly.
void RemoveEmptyFoldersBeneath(int root, std::string_view folder) {
  while (!folder.empty()) {
    auto [parent, name] = SplitLast(folder);
    OpenResult dir = OpenFolderBeneath(root, parent, /*create=*/false);
    if (!dir.ok()) return;
    const std::string last(name);
    if (::unlinkat(dir.fd.get(), last.c_str(), AT_REMOVEDIR) != 0) return;
    folder = parent;
  }
}

int RenameInFolder(int dir, const std::string& from, const std::string& to, bool no_replace) {
  if (from.find('/') != std::string::npos || to.find('/') != std::string::npos) return EINVAL;
  if (internal::rename_call(dir, from.c_str(), to.c_str(), no_replace ? RENAME_NOREPLACE : 0) ==
      0) {
    return 0;
  }
  if (errno != EINVAL || !no_replace) return errno;
  // link() fails on an existing name, whatever it is: it never replaces.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, from.c_str(), 0);
  return 0;
}

TempFile OpenTempFile(int dir, const std::string& name, int flags, mode_t mode) {
  TempFile t;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    t.err = EINVAL;
    return t;
  }
  const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC;
  // Mostly nothing is at the name: one exclusive creation settles that (a
  // pull of many small files makes one temporary file each). Only when it
  // fails is what is there looked at.
  if (const int fresh = ::openat(dir, name.c_str(), base | O_CREAT | O_EXCL, mode); fresh >= 0) {
    t.fd = UniqueFd(fresh);
    return t;
  }
  const int have = ::openat(dir, name.c_str(), base | O_NONBLOCK);
  if (have >= 0) {
    UniqueFd fd(have);
    struct stat st {};
    if (::fstat(have, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        st.st_uid == ::geteuid()) {
      ::fcntl(have, F_SETFL, ::fcntl(have, F_GETFL) & ~O_NONBLOCK);
      t.fd = std::move(fd);
      t.reused = true;
      return t;
    }
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Whatever the name is (a link, a FIFO, someone else's file), the
    // name goes and the file it named is left as it is.
    ::unlinkat(dir, name.c_str(), 0);
    const int made = ::openat(dir, name.c_str(), base | O_CREAT | O_EXCL, mode);
    if (made >= 0) {
      t.fd = UniqueFd(made);
      return t;
    }
    t.err = errno;
  }
  return t;
}

bool NamesMerged(int root, std::string_view a, std::string_view b) {
  const auto [folder_a, name_a] = SplitLast(a);
  const auto [folder_b, name_b] = SplitLast(b);
  OpenResult dir_a = OpenFolderBeneath(root, folder_a, /*create=*/false);
  OpenResult dir_b = OpenFolderBeneath(root, folder_b, /*create=*/false);
  if (!dir_a.ok() || !dir_b.ok()) return true;
  struct stat st_a {};
  struct stat st_b {};
  if (::fstat(dir_a.fd.get(), &st_a) != 0 || ::fstat(dir_b.fd.get(), &st_b) != 0) return true;
  if (st_a.st_dev != st_b.st_dev || st_a.st_ino != st_b.st_ino) return false;
  // One folder: the same name twice is one name (its folders' names were
  // merged); two names it lists are two names.
  if (name_a == name_b) return true;
  return !internal::lists_both_call(dir_a.fd.get(), std::string(name_a), std::string(name_b));
}

}  // namespace ork::transfer
