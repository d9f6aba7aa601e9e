// Output writers: where a command's printed text goes.
//
// Commands print through a `Writer`. The process's standard output and
// standard error are single shared instances (StdoutWriter(), StderrWriter())
// so that callers can tell "the process's standard output itself" apart from
// any other writer. `SyncWriter` makes every write one uninterrupted call
// under a lock, which concurrent workers rely on.
#pragma once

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

/// Writes to a file descriptor with write(2), retrying short writes.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Result<size_t> Write(std::string_view data) override;

 private:
  int fd_;
};

/// The process's standard output and standard error.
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

/// Serialises writes to an underlying writer: each Write takes the lock,
/// passes the bytes on in one call and returns what the underlying writer
/// returned.
class SyncWriter final : public Writer {
 public:
  explicit SyncWriter(std::shared_ptr<Writer> inner) : inner_(std::move(inner)) {}
  Result<size_t> Write(std::string_view data) override;
  const std::shared_ptr<Writer>& inner() const { return inner_; }

 private:
  std::mutex mu_;
  std::shared_ptr<Writer> inner_;
};

}  // namespace ork
