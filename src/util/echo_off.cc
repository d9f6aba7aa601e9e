#include "util/echo_off.h"

#include <unistd.h>

#include <csignal>

namespace ork {
namespace {

constexpr int kSignalList[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// State for restoring the terminal when a signal ends the process while echo
// is off; only touched by async-signal-safe calls in the handler.
struct termios g_saved_termios;
volatile sig_atomic_t g_termios_fd = -1;
volatile sig_atomic_t g_err_fd = 2;

extern "C" void RestoreTerminalAndReraise(int sig) {
  if (g_termios_fd >= 0) tcsetattr(g_termios_fd, TCSANOW, &g_saved_termios);
  if (g_err_fd >= 0 && write(g_err_fd, "\n", 1) < 0) {
    // Nothing more can be done in a signal handler.
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

EchoOff::EchoOff(int fd, int err_fd) {
  static_assert(sizeof kSignalList / sizeof kSignalList[0] == kSignals);
  if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
  struct termios quiet = saved_;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  g_saved_termios = saved_;
  g_err_fd = err_fd;
  g_termios_fd = fd;
  armed_ = true;
  struct sigaction sa {};
  sa.sa_handler = RestoreTerminalAndReraise;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &sa, &old_[i]);
  if (tcsetattr(fd, TCSAFLUSH, &quiet) == 0) fd_ = fd;
}

EchoOff::~EchoOff() {
  if (!armed_) return;
  if (fd_ >= 0) tcsetattr(fd_, TCSAFLUSH, &saved_);
  g_termios_fd = -1;
  for (int i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &old_[i], nullptr);
}

}  // namespace ork
