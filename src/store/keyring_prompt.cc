/*
 * Reads one line from a descriptor with echo off, trims it and returns it, and tells whether
 * standard input could still supply such a line. Both prompt overloads share one loop, while
 * StandardInputCanAnswer joins a process-wide flag with a look at the descriptor that consumes
 * nothing.
 */
#include "store/keyring_prompt.h"

#include <poll.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "util/echo_off.h"
#include "util/fd_io.h"

namespace ork::store {
namespace {

// Set by MarkStandardInputSpent and never cleared, so the answer holds for the rest of the
// process.
std::atomic<bool> standard_input_spent{false};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

Result<std::string> keyringPrompt(const std::string& prompt, int in_fd, int err_fd) {
  std::string text = prompt + ": ";
  WriteAll(err_fd, text);

  std::string line;
  line.reserve(256);  // fewer reallocations leave fewer stray copies
  Error failure;
  {
    // The inner scope ends before the line end is written, so echo is restored first.
    EchoOff echo_off(in_fd, err_fd);
    for (;;) {
      char c;
      // One byte at a time, so that whatever follows the newline stays unread for a later reader.
      const ssize_t n = ReadRetrying(in_fd, &c, 1);
      if (n < 0) {
        failure = Error::New(std::string("reading the passphrase: ") + std::strerror(errno));
        break;
      }
      if (n == 0) {
        // Input that ends after some text still counts as a line: "abc" without a newline gives
        // "abc". Only an end before the first byte is an error.
        if (line.empty()) failure = Error::New("reading the passphrase: end of input");
        break;
      }
      if (c == '\n') break;
      line.push_back(c);
      sodium_memzero(&c, sizeof c);
    }
  }
  WriteAll(err_fd, "\n");
  if (failure) {
    sodium_memzero(line.data(), line.size());
    return failure;
  }
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && IsSpace(line[begin])) ++begin;
  while (end > begin && IsSpace(line[end - 1])) --end;
  std::string trimmed = line.substr(begin, end - begin);
  // `trimmed` is a separate copy, so the untrimmed buffer can be wiped before returning.
  sodium_memzero(line.data(), line.size());
  return trimmed;
}

Result<std::string> keyringPrompt(const std::string& prompt) {
  return keyringPrompt(prompt, STDIN_FILENO, STDERR_FILENO);
}

void MarkStandardInputSpent() { standard_input_spent.store(true); }

bool StandardInputCanAnswer() { return !standard_input_spent.load() && !InputAtEnd(STDIN_FILENO); }

bool InputAtEnd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return true;  // closed: nothing can come
  if (S_ISREG(st.st_mode)) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    // A five-byte file at offset 5 is at its end. A failed lseek gives -1 and counts as not known
    // to be at the end.
    return at >= 0 && at >= st.st_size;
  }
  if (S_ISCHR(st.st_mode)) return !isatty(fd) && st.st_rdev == makedev(1, 3);  // /dev/null
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    pollfd p{fd, POLLIN, 0};
    // The zero timeout makes this a check, not a wait. Nothing ready means a writer may still
    // come.
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLRDHUP | POLLIN))) return false;
    int unread = 0;
    if (ioctl(fd, FIONREAD, &unread) != 0 || unread > 0) return false;
    // Readable with nothing unread: the writers are gone (or, for a socket,
    // the peer shut its side).
    return true;
  }
  return false;
}

}  // namespace ork::store
