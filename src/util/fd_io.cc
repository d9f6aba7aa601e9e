/*
 * Retries interrupted reads and writes, and builds a whole-file read on top of them. Failures are
 * told through errno numbers, which FileError turns into message text. The whole-file read opens
 * first and then checks type and size on the open descriptor, so the checks and the reads concern
 * the same file even when the path is replaced meanwhile.
 */
#include "util/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/terminal_text.h"
#include "util/unique_fd.h"

namespace ork {

ssize_t ReadRetrying(int fd, void* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t ReadAt(int fd, char* buf, size_t size, int64_t offset) {
  for (;;) {
    ssize_t n = ::pread(fd, buf, size, offset);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    // After a write that took 4 of 10 bytes, the next one starts at the fifth.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Error FileError(std::string_view op, std::string_view path, int err) {
  return Error::New(std::string(op) + " " + OneLine(path) + ": " + std::strerror(err));
}

SmallFile ReadSmallRegularFile(const std::string& path, size_t limit, int open_flags) {
  using Status = SmallFile::Status;
  SmallFile out;
  // Clearing drops chunks already read, so a failure never carries partial contents.
  auto fail = [&](Status status, int error) {
    out.status = status;
    out.error = error;
    out.bytes.clear();
    return std::move(out);
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | open_flags));
  if (!fd.valid()) return fail(Status::kOpenFailed, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(Status::kStatFailed, errno);
  if (!S_ISREG(st.st_mode)) return fail(Status::kNotRegular, S_ISDIR(st.st_mode) ? EISDIR : 0);
  if (st.st_size < 0 || static_cast<size_t>(st.st_size) > limit) {
    return fail(Status::kTooLarge, 0);
  }
  out.bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ReadRetrying(fd.get(), buf, sizeof buf);
    if (n < 0) return fail(Status::kReadFailed, errno);
    if (n == 0) break;
    out.bytes.append(buf, static_cast<size_t>(n));
    // The file may have grown since fstat, so the limit is checked again on the bytes really read.
    if (out.bytes.size() > limit) return fail(Status::kTooLarge, 0);
  }
  return out;
}

}  // namespace ork
