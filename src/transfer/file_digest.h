// A local file's content as the entry commands read it: opened without
// blocking on special files, its MD5 streamed, and its media type sniffed
// from the same pass. Nothing is kept between calls; the hash buffer is one
// per thread, so several threads may hash at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "transfer/file_status.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace ork::transfer {

/// MD5 of the file's bytes as 32 lowercase hex digits, streamed. Errors:
/// "open PATH: <reason>", "read PATH: <reason>" (a folder: "Is a directory"),
/// "open PATH: not a regular file" for FIFOs, devices and sockets.
Result<std::string> FileHash(const std::string& path);

/// A file opened for hashing, with the size it had when opened.
struct OpenedContent {
  UniqueFd fd;
  int64_t size_at_open = -1;
  FileStatus status;  ///< as the file was opened
};

/// Opens `path` (relative to the folder open at `dir_fd`, or AT_FDCWD) for
/// reading, as the system resolves it; `shown` names it in errors. A FIFO,
/// device or socket is refused ("open PATH: not a regular file") instead of
/// blocking on it; a folder opens, and reading it fails with "Is a directory".
Result<OpenedContent> OpenContentAt(int dir_fd, const std::string& path, const std::string& shown);

/// FileHash and the media type of one file from a single pass over it: the
/// type is sniffed from the first 512 bytes the hash reads (only those a
/// shorter file has).
/// `type` is absent when it cannot be told (an empty file); `size` is the
/// count of bytes hashed. Errors as for FileHash.
struct FileDigest {
  std::string hash;
  std::optional<std::string> type;
  int64_t size = 0;
};
Result<FileDigest> FileHashAndType(const std::string& path);

/// What a pass over an open file is told and asked.
struct DigestOptions {
  /// The file's size when it was opened (OpenedContent), or -1. A read that
  /// comes up short exactly there is taken as the end, sparing the read that
  /// would find nothing more; a file that has grown since is read to its end.
  int64_t size_at_open = -1;
  /// Whether to sniff the media type; without, `type` stays absent.
  bool sniff_type = true;
  /// Called after each read with the count of bytes it hashed (a progress
  /// line's hashing share), when set.
  std::function<void(int64_t)> hashed = nullptr;
};

/// FileHashAndType over a file already open, read from its first byte by
/// positioned reads (the descriptor's offset is neither used nor moved);
/// `name` names the file in errors.
Result<FileDigest> DigestOpenFile(int fd, const std::string& name,
                                  const DigestOptions& options = {});

class Md5;

/// Feeds the first `size` bytes of the open file to `md5` by positioned
/// reads: the bytes a download keeps, which the new ones follow. The count
/// hashed, fewer when the file is shorter; "read NAME: <reason>".
Result<int64_t> HashFilePrefix(int fd, int64_t size, Md5& md5, const std::string& name);

}  // namespace ork::transfer
