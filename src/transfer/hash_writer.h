// A writer that hashes every byte on its way to a destination: the download
// streams content through it so that the hash covers exactly what was written.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/md5.h"
#include "util/writer.h"

namespace ork::transfer {

struct HashWriter {
  std::shared_ptr<Writer> Buffer;  ///< destination; may be null (then bytes are only hashed)
  std::optional<Md5> Hasher;       ///< running hash; may be absent

  /// Hashes, then writes; the count is Buffer's (all of `data` without a
  /// Buffer). A hash failure is returned as the error and leaves Buffer
  /// untouched.
  Result<int64_t> Write(std::string_view data);
  /// Hex digest so far; empty without a Hasher.
  std::string Sum() const;
  /// Write() for a whole body handed over at once; only the error.
  Error UnmarshalText(std::string_view data);
  /// Closes Buffer when it can be closed, ignoring the result.
  void CloseQuietly();
};

/// A writer over a file descriptor that can be closed (download targets).
class FileWriter final : public Writer {
 public:
  /// Takes ownership of `fd`.
  explicit FileWriter(int fd) : fd_(fd) {}
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter() override { Close(); }
  /// Writes all of `data`, retrying interrupted and short writes.
  Result<size_t> Write(std::string_view data) override;
  /// Closes the descriptor once; later calls do nothing and succeed.
  Error Close();
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace ork::transfer
