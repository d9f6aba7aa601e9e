// The download's sink: a destination and the running hash of what went to
// it, and the pipe that streams content into both, the hash on a thread of
// its own (the digest is the slowest step, so it runs beside receiving and
// writing) so that it covers exactly the bytes written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

/// The write side of a HashWriter: chunks are gathered into blocks; a full
/// block is written to the sink's Buffer on the caller's thread and then fed
/// to the sink's Hasher on the hashing thread, started once a first block
/// fills (content shorter than a block is hashed on the caller's thread as
/// the pipe finishes). The hash therefore covers exactly the bytes written, in order.
/// At most kBlocks blocks exist.
class HashingPipe {
 public:
  static constexpr size_t kBlockSize = size_t{1} << 20;
  static constexpr size_t kBlocks = 4;

  /// `sink` must outlive the pipe. `expected`: the bytes expected, when
  /// known (-1 otherwise), so that small content takes a small block.
  explicit HashingPipe(HashWriter& sink, int64_t expected = -1);
  ~HashingPipe();
  HashingPipe(const HashingPipe&) = delete;
  HashingPipe& operator=(const HashingPipe&) = delete;

  /// Gathers `chunk`, writing each block it fills; the Buffer's error, or
  /// the hash's when it failed on an earlier block.
  Error Write(std::string_view chunk);
  /// Writes what is gathered and waits until every block is hashed; the
  /// first failure of either. Later calls do nothing.
  Error Finish();

 private:
  // Writes the current block and hands it to the hashing thread (started
  // on the first full block; the `last` block of short content is hashed
  // here instead), then takes an empty block.
  Error Flush(bool last);
  void HashLoop();

  HashWriter& sink_;
  const size_t first_block_;
  std::string current_;  // being filled by the caller's thread
  bool finished_ = false;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::string> queued_;  // written, waiting for the hash
  std::vector<std::string> free_;   // hashed, ready for reuse
  size_t blocks_ = 0;
  bool done_ = false;
  Error hash_error_;
  std::thread hasher_;  // started on the first full block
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
  /// Empties the file; the next write is its first byte.
  Error Truncate();
  /// Closes the descriptor once; later calls do nothing and succeed.
  Error Close();
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace ork::transfer
