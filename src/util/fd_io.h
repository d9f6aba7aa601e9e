// The read and write loops over a file descriptor that everything reading
// or writing files shares: interrupted calls are retried, short writes go
// on, and a read never asks for more than the caller's buffer; and a small
// regular file read whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ork {

/// read(2) of at most `size` bytes, retried when interrupted: the bytes
/// read (0 at the end), or -1 with errno set.
ssize_t ReadRetrying(int fd, void* buf, size_t size);

/// pread(2) of at most `size` bytes at `offset`, retried when interrupted:
/// the bytes read (0 at the end), or -1 with errno set.
ssize_t ReadAt(int fd, char* buf, size_t size, int64_t offset);

/// write(2) until all of `data` is written, retried when interrupted: 0, or
/// the errno of the failure (EIO for a write that wrote nothing).
int WriteAll(int fd, std::string_view data);

/// "OP PATH: <the system's text for err>", the path shown escaped.
Error FileError(std::string_view op, std::string_view path, int err);

/// A small file read whole, or why not.
struct SmallFile {
  enum class Status {
    kRead,        ///< `bytes` holds the whole file
    kOpenFailed,  ///< `error` is open(2)'s errno (ENOENT: there is none)
    kStatFailed,  ///< `error` is fstat(2)'s errno
    kNotRegular,  ///< a folder (`error` EISDIR), FIFO, device or socket: never read
    kTooLarge,    ///< more than the limit
    kReadFailed,  ///< `error` is read(2)'s errno
  };
  Status status = Status::kRead;
  int error = 0;
  std::string bytes;
};

/// Reads the regular file at `path`, at most `limit` bytes. It is opened
/// without blocking, so that a FIFO or a device put in its place is refused
/// instead of holding the program; `open_flags` are added to the open
/// (O_NOFOLLOW, say).
SmallFile ReadSmallRegularFile(const std::string& path, size_t limit, int open_flags = 0);

}  // namespace ork
