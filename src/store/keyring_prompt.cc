#include "store/keyring_prompt.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace ork::store {
namespace {

// State for restoring the terminal when a signal ends the process while echo
// is off; only touched by async-signal-safe calls in the handler.
struct termios g_saved_termios;
volatile sig_atomic_t g_termios_fd = -1;
volatile sig_atomic_t g_err_fd = 2;

extern "C" void RestoreTerminalAndReraise(int sig) {
  if (g_termios_fd >= 0) tcsetattr(g_termios_fd, TCSANOW, &g_saved_termios);
  if (write(g_err_fd, "\n", 1) < 0) {
    // Nothing more can be done in a signal handler.
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Switches echo off on a terminal for its lifetime, and restores the terminal
// if SIGINT, SIGTERM, SIGHUP or SIGQUIT arrive meanwhile.
class EchoOff {
 public:
  EchoOff(int fd, int err_fd) {
    if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    g_saved_termios = saved_;
    g_err_fd = err_fd;
    g_termios_fd = fd;
    struct sigaction sa {};
    sa.sa_handler = RestoreTerminalAndReraise;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &sa, &old_[i]);
    if (tcsetattr(fd, TCSAFLUSH, &quiet) == 0) fd_ = fd;
  }
  ~EchoOff() {
    if (g_termios_fd < 0) return;
    if (fd_ >= 0) tcsetattr(fd_, TCSAFLUSH, &saved_);
    g_termios_fd = -1;
    for (size_t i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &old_[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static constexpr size_t kSignals = 4;
  static constexpr int kSignalList[kSignals] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  int fd_ = -1;
  struct termios saved_ {};
  struct sigaction old_[kSignals] {};
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

Result<std::string> keyringPrompt(const std::string& prompt, int in_fd, int err_fd) {
  std::string text = prompt + ": ";
  WriteAll(err_fd, text.data(), text.size());

  std::string line;
  line.reserve(256);  // fewer reallocations leave fewer stray copies
  Error failure;
  {
    EchoOff echo_off(in_fd, err_fd);
    for (;;) {
      char c;
      ssize_t n = read(in_fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = Error::New(std::string("reading the passphrase: ") + std::strerror(errno));
        break;
      }
      if (n == 0) {
        if (line.empty()) failure = Error::New("reading the passphrase: end of input");
        break;
      }
      if (c == '\n') break;
      line.push_back(c);
      sodium_memzero(&c, sizeof c);
    }
  }
  WriteAll(err_fd, "\n", 1);
  if (failure) {
    sodium_memzero(line.data(), line.size());
    return failure;
  }
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && IsSpace(line[begin])) ++begin;
  while (end > begin && IsSpace(line[end - 1])) --end;
  std::string trimmed = line.substr(begin, end - begin);
  sodium_memzero(line.data(), line.size());
  return trimmed;
}

Result<std::string> keyringPrompt(const std::string& prompt) {
  return keyringPrompt(prompt, STDIN_FILENO, STDERR_FILENO);
}

}  // namespace ork::store
