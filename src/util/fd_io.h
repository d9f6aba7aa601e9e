// The read and write loops over a file descriptor that everything reading
// or writing files shares: interrupted calls are retried, short writes go
// on, and a read never asks for more than the caller's buffer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ork {

/// pread(2) of at most `size` bytes at `offset`, retried when interrupted:
/// the bytes read (0 at the end), or -1 with errno set.
ssize_t ReadAt(int fd, char* buf, size_t size, int64_t offset);

/// write(2) until all of `data` is written, retried when interrupted: 0, or
/// the errno of the failure (EIO for a write that wrote nothing).
int WriteAll(int fd, std::string_view data);

/// "OP PATH: <the system's text for err>", the path shown escaped.
Error FileError(std::string_view op, std::string_view path, int err);

}  // namespace ork
