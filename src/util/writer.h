// Output writers: where a command's printed text goes.
//
// Commands print through a `Writer`. The process's standard output and
// standard error are single shared instances (StdoutWriter(), StderrWriter())
// so that callers can tell "the process's standard output itself" apart from
// any other writer. `SyncWriter` keeps every message whole when several
// workers print at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ork {

class Writer {
 public:
  virtual ~Writer() = default;
  /// Writes all of `data`; returns the number of bytes written or the error.
  virtual Result<size_t> Write(std::string_view data) = 0;
};

/// Writes to a file descriptor with write(2), retrying short writes, and
/// remembers the first failure.
class FdWriter final : public Writer {
 public:
  /// With `end_on_closed_pipe`, a reader that went away (EPIPE) ends the
  /// process quietly by SIGPIPE, as it ends other command-line tools, also
  /// when the signal was being ignored.
  explicit FdWriter(int fd, bool end_on_closed_pipe = false)
      : fd_(fd), end_on_closed_pipe_(end_on_closed_pipe) {}
  Result<size_t> Write(std::string_view data) override;
  /// The first write that failed, or no error.
  Error FirstError() const;

 private:
  int fd_;
  bool end_on_closed_pipe_;
  mutable std::mutex mu_;
  Error first_error_;
};

/// The first failed write to the process's standard output, or no error.
Error StdoutWriteError();

/// The process's standard output (ending quietly when its reader goes
/// away) and standard error.
const std::shared_ptr<Writer>& StdoutWriter();
const std::shared_ptr<Writer>& StderrWriter();

/// Drops everything (quiet mode).
class DiscardWriter final : public Writer {
 public:
  Result<size_t> Write(std::string_view data) override { return data.size(); }
};

/// Collects everything in memory (tests, help text rendering).
class StringWriter final : public Writer {
 public:
  Result<size_t> Write(std::string_view data) override;
  std::string str() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

/// Serialises writes to an underlying writer: each message reaches it whole,
/// in one call, never mixed with another. One caller at a time passes bytes
/// on; messages that arrive meanwhile wait in a backlog and go on together
/// in that caller's next call, so busy workers neither queue up on a lock
/// nor pay one system call each. A caller whose message went on in its own
/// call gets what the underlying writer returned; one whose message joined
/// the backlog gets its size at once, and a failure to write it is the
/// underlying writer's to remember (FdWriter does, and the run fails on
/// it). The caller that took the backlog passes all of it on before it
/// returns, so once every call has returned everything has been written;
/// each caller's messages keep their order. Past kMaxBacklog bytes waiting,
/// callers wait for the writer.
class SyncWriter final : public Writer {
 public:
  static constexpr size_t kMaxBacklog = 64 * 1024;

  explicit SyncWriter(std::shared_ptr<Writer> inner) : inner_(std::move(inner)) {}
  Result<size_t> Write(std::string_view data) override;
  const std::shared_ptr<Writer>& inner() const { return inner_; }

 private:
  std::mutex mu_;
  std::condition_variable room_;  // the backlog has room again
  bool writing_ = false;          // a caller is passing bytes on
  std::string backlog_;           // whole messages waiting for that caller
  std::shared_ptr<Writer> inner_;
};

}  // namespace ork
