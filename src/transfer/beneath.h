// Writing below a folder that the service's names must not escape: every
// open, folder creation, removal and rename here resolves a relative path
// beneath a folder handle without following any link on the way, so a
// name like "../x", or a link planted inside the folder, can never make a
// write land outside it.
//
// Opening uses openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS through a
// direct system call; where the kernel (or a sandbox) answers ENOSYS or
// EPERM it falls back to opening component by component with O_NOFOLLOW
// from the folder's handle, which gives the same guarantee.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "util/unique_fd.h"

namespace ork::transfer {

/// A descriptor, or the errno that explains why there is none.
struct OpenResult {
  UniqueFd fd;
  int err = 0;
  bool ok() const { return fd.valid(); }
};

/// Opens `path` ("/"-separated, relative, no empty, "." or ".." part) below
/// the folder open at `root`, following no link (a link anywhere on the way,
/// also the last part, is ELOOP or ENOTDIR); a path that is not of that form
/// is EINVAL. `flags` are open(2) flags (O_CLOEXEC and O_NOFOLLOW added);
/// `mode` is used with O_CREAT.
OpenResult OpenBeneath(int root, std::string_view path, int flags, mode_t mode = 0);

/// The folder `folder` below `root` (empty: `root` itself, duplicated),
/// opened for reading without following links; with `create` the missing
/// folders on the way are made (0777 before the file-creation mask).
OpenResult OpenFolderBeneath(int root, std::string_view folder, bool create);

/// Removes the file `path` below `root`: its folder is opened without
/// following links and the name unlinked there (a link is removed, never
/// its target). Returns 0 or the errno.
int RemoveBeneath(int root, std::string_view path);

/// Removes the folder `folder` below `root` when it is empty, then each of
/// its parents that became empty, up to but never including `root`.
void RemoveEmptyFoldersBeneath(int root, std::string_view folder);

/// Renames `from` to `to`, both names in the folder open at `dir`. A link at
/// `to` is replaced, never written through. With `no_replace` an existing
/// `to` is EEXIST; where the file system refuses a rename that never
/// replaces (EINVAL: some network and FUSE mounts), the file is given the
/// name `to` with link(), which never replaces either, and loses `from`.
/// Returns 0 or the errno.
int RenameInFolder(int dir, const std::string& from, const std::string& to, bool no_replace);

/// A temporary file of this program's own, open for reading and writing.
struct TempFile {
  UniqueFd fd;
  bool reused = false;  ///< it was there before: it may hold an earlier run's bytes
  int err = 0;          ///< why there is none
  bool ok() const { return fd.valid(); }
};

/// Opens the temporary file `name` (one name, no "/") in the folder open at
/// `dir`, with `flags` (O_RDWR and the like) added. What is at the name is
/// reused only when it is plainly this program's own: opened without
/// following a link or blocking (a FIFO), it is a regular file with one
/// link, owned by the effective user. Anything else (a link to a file
/// elsewhere, someone else's file, a FIFO) is removed by name, never
/// opened for writing, and the file created exclusively; when two
/// exclusive creations fail, `err` is the second one's errno.
TempFile OpenTempFile(int dir, const std::string& name, int flags, mode_t mode);

/// Whether the two paths below `root` are one name to the file system (one
/// that folds case, say), given that both resolve to one file: false when
/// their folders are two folders, or their folder lists both names (two
/// hard links of one file are two names). When that cannot be told, true.
bool NamesMerged(int root, std::string_view a, std::string_view b);

/// The folder part and the last part of a relative path ("a/b/c" gives
/// "a/b" and "c"; "c" gives "" and "c").
std::pair<std::string_view, std::string_view> SplitLast(std::string_view path);

namespace internal {
/// The openat2 system call (tests replace it to reach the fallback).
using Openat2Call = long (*)(int dirfd, const char* path, void* how, size_t size);
extern Openat2Call openat2_call;
/// renameat2 within one folder (tests replace it to act as a file system
/// that refuses RENAME_NOREPLACE).
using RenameCall = int (*)(int dir, const char* from, const char* to, unsigned flags);
extern RenameCall rename_call;
/// Whether the folder open at `dir` lists both names (tests replace it to
/// act as a file system that merges names).
using ListsBothCall = bool (*)(int dir, const std::string& a, const std::string& b);
extern ListsBothCall lists_both_call;
}  // namespace internal

}  // namespace ork::transfer
