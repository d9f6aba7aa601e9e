#include "util/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <mutex>

#include "util/fd_io.h"
#include "util/standard_streams.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace ork {
namespace {

// One terminal, one lock: draws, clears and the writes paused around them.
std::mutex& TerminalMutex() {
  static std::mutex m;
  return m;
}
StatusLine* shown_line = nullptr;    // guarded by TerminalMutex()
std::atomic<bool> any_shown{false};  // shown_line != nullptr, for the fast path

constexpr std::string_view kClear = "\r\x1b[K";  // to column 0, erase to the end

// A signal that ends the process while a line is drawn erases it first, so
// the shell's prompt does not come after it; then the signal does what it
// would have done. Only async-signal-safe calls in the handler.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction saved_actions[std::size(kEndingSignals)];
volatile sig_atomic_t drawn_fd = -1;  // where a drawn line is; -1: none drawn

void EraseOnSignal(int sig) {
  if (int fd = drawn_fd; fd >= 0) {
    ssize_t ignored = ::write(fd, kClear.data(), kClear.size());
    (void)ignored;
  }
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == sig) ::sigaction(sig, &saved_actions[i], nullptr);
  }
  ::raise(sig);  // delivered with the old action once this handler returns
}

void CatchEndingSignals() {
  struct sigaction sa {};
  sa.sa_handler = EraseOnSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &saved_actions[i]);
    // A signal the process was started ignoring stays ignored.
    if (saved_actions[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &sa, nullptr);
  }
}

void ReleaseEndingSignals() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &saved_actions[i], nullptr);
  }
}

int TerminalWidth(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Escaped and cut to fewer than `width` columns (writing the last column
// would wrap on some terminals), never inside a UTF-8 sequence.
std::string Fit(const std::string& text, int width) {
  std::string line = OneLine(text);
  size_t max = width > 1 ? static_cast<size_t>(width - 1) : 1;
  line.resize(Utf8CutPoint(line, max));
  return line;
}

}  // namespace

StatusLine::Options StatusLine::OnStderr() {
  Options o;
  o.fd = STDERR_FILENO;
  o.stdout_shared = Streams().OutputIsTerminal();
  return o;
}

StatusLine::StatusLine(Render render, Options options)
    : render_(std::move(render)), options_(options) {}

StatusLine::~StatusLine() { Stop(); }

void StatusLine::Start() {
  std::lock_guard<std::mutex> lock(TerminalMutex());
  if (started_ || shown_line) return;
  started_ = true;
  shown_line = this;
  any_shown.store(true, std::memory_order_release);
  CatchEndingSignals();
  thread_ = std::thread([this] { Run(); });
}

void StatusLine::Stop() {
  {
    std::lock_guard<std::mutex> lock(TerminalMutex());
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(TerminalMutex());
  ClearLocked();
  if (shown_line == this) {
    shown_line = nullptr;
    any_shown.store(false, std::memory_order_release);
    ReleaseEndingSignals();
  }
}

int StatusLine::Width() const {
  return options_.width > 0 ? options_.width : TerminalWidth(options_.fd);
}

int StatusLine::Draws() const {
  std::lock_guard<std::mutex> lock(TerminalMutex());
  return draws_;
}

void StatusLine::Run() {
  std::unique_lock<std::mutex> lock(TerminalMutex());
  while (!stopping_) {
    auto next = std::chrono::steady_clock::now() + options_.interval;
    if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
    // Rendering runs unlocked: it may take a moment, and writes go on.
    lock.unlock();
    std::string text = render_ ? render_() : std::string();
    lock.lock();
    if (stopping_) break;
    text_ = std::move(text);
    // Output that ended mid-line keeps the line hidden until a line end.
    if (at_line_start_) {
      DrawLocked(text_);
      ++draws_;
    }
  }
}

void StatusLine::DrawLocked(const std::string& text) {
  std::string bytes = "\r";
  bytes += Fit(text, Width());
  bytes += "\x1b[K";
  WriteLocked(bytes);
  shown_ = true;
  drawn_fd = options_.fd;
}

void StatusLine::ClearLocked() {
  if (!shown_) return;
  drawn_fd = -1;
  WriteLocked(kClear);
  shown_ = false;
}

void StatusLine::WriteLocked(std::string_view bytes) const {
  WriteAll(options_.fd, bytes);  // the line is decoration: a failed draw is dropped
}

StatusLinePause::StatusLinePause(int fd, std::string_view data) {
  if (!any_shown.load(std::memory_order_acquire)) return;
  TerminalMutex().lock();
  StatusLine* line = shown_line;
  if (line && (fd == line->options_.fd || (fd == STDOUT_FILENO && line->options_.stdout_shared))) {
    line_ = line;
    empty_ = data.empty();
    ends_line_ = !data.empty() && data.back() == '\n';
    line_->ClearLocked();
    return;  // the lock stays held until the write is done
  }
  TerminalMutex().unlock();
}

StatusLinePause::~StatusLinePause() {
  if (!line_) return;
  if (!empty_) line_->at_line_start_ = ends_line_;
  if (line_->at_line_start_ && !line_->stopping_ && !line_->text_.empty()) {
    line_->DrawLocked(line_->text_);
  }
  TerminalMutex().unlock();
}

}  // namespace ork
