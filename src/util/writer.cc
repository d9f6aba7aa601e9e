/*
 * Passes text to file descriptors, gathers it in memory, or funnels concurrent callers into one
 * underlying writer. The standard output and error writers are built on first use and then shared.
 * In the funnel, a caller that finds nobody writing becomes the sender: it writes its own message
 * with the lock released, then drains what others queued meanwhile.
 */
#include "util/writer.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "util/fd_io.h"
#include "util/status_line.h"

namespace ork {

namespace {

// An ignored or blocked signal would let raise() return, so the default action is restored and the
// signal unblocked first.
[[noreturn]] void DieOfSigpipe() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);  // not reached
}

}  // namespace

Result<size_t> FdWriter::Write(std::string_view data) {
  StatusLinePause pause(fd_, data);  // a status line on this terminal stays whole
  if (int err = WriteAll(fd_, data)) {
    if (err == EPIPE && end_on_closed_pipe_) DieOfSigpipe();
    Error failed = Error::New(std::string("write: ") + std::strerror(err));
    std::lock_guard<std::mutex> lock(mu_);
    if (!first_error_) first_error_ = failed;
    return failed;
  }
  return data.size();
}

Error FdWriter::FirstError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return first_error_;
}

const std::shared_ptr<Writer>& StdoutWriter() {
  static const std::shared_ptr<Writer> kWriter =
      std::make_shared<FdWriter>(STDOUT_FILENO, /*end_on_closed_pipe=*/true);
  return kWriter;
}

// The cast holds because StdoutWriter() makes an FdWriter.
Error StdoutWriteError() { return static_cast<const FdWriter&>(*StdoutWriter()).FirstError(); }

const std::shared_ptr<Writer>& StderrWriter() {
  static const std::shared_ptr<Writer> kWriter = std::make_shared<FdWriter>(STDERR_FILENO);
  return kWriter;
}

Result<size_t> StringWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  buf_.append(data);
  return data.size();
}

std::string StringWriter::str() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buf_;
}

void StringWriter::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  buf_.clear();
}

Result<size_t> SyncWriter::Write(std::string_view data) {
  std::unique_lock<std::mutex> lock(mu_);
  // The bound is tested before appending, so one message may overshoot it: with 65,535 bytes
  // waiting, a 5,000-byte message still joins, making 70,535.
  room_.wait(lock, [&] { return !writing_ || backlog_.size() < kMaxBacklog; });
  if (writing_) {
    backlog_.append(data);
    return data.size();
  }
  writing_ = true;
  // However this call ends (an underlying writer may throw), the next
  // caller can write again.
  auto hand_over = [&] {
    // A throw from the underlying writer arrives here with the lock released; the normal path
    // arrives holding it.
    if (!lock.owns_lock()) lock.lock();
    writing_ = false;
    room_.notify_all();
  };
  try {
    lock.unlock();
    Result<size_t> mine = inner_->Write(data);
    lock.lock();
    std::string batch;
    // The last emptiness test and the clearing of writing_ share one hold of the lock, so no
    // message can slip in between and be stranded.
    while (!backlog_.empty()) {
      batch.clear();
      batch.swap(backlog_);
      room_.notify_all();
      lock.unlock();
      (void)inner_->Write(batch);  // each sender has its answer already
      lock.lock();
    }
    hand_over();
    return mine;
  } catch (...) {
    hand_over();
    throw;
  }
}

}  // namespace ork
