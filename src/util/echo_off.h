// Typing that must not show: echo switched off on a terminal while a secret
// is read from it, and switched back on afterwards, also when SIGINT,
// SIGTERM, SIGHUP or SIGQUIT end the process meanwhile.
#pragma once

#include <signal.h>
#include <termios.h>

namespace ork {

/// For its lifetime, echo is off on `fd` when it is a terminal (nothing
/// happens otherwise). Should one of the signals above arrive, the terminal
/// is restored, a line end is written to `err_fd` (none when it is -1) and
/// the signal is raised again. One at a time per process.
class EchoOff {
 public:
  EchoOff(int fd, int err_fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static constexpr int kSignals = 4;
  int fd_ = -1;
  bool armed_ = false;
  struct termios saved_ {};
  struct sigaction old_[kSignals] {};
};

}  // namespace ork
