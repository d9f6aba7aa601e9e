#include "util/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/terminal_text.h"

namespace ork {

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
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Error FileError(std::string_view op, std::string_view path, int err) {
  return Error::New(std::string(op) + " " + OneLine(path) + ": " + std::strerror(err));
}

}  // namespace ork
