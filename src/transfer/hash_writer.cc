/*
 * Sends content to a destination and a running hash, directly or through a pipe of blocks. The
 * pipe's caller fills and writes a block, then queues it for a second thread, which hashes it and
 * returns it for reuse. One mutex guards the queue, the free list and the hash error. Take the
 * digest only after Finish, as blocks may still be queued until then.
 */
#include "transfer/hash_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/fd_io.h"

namespace ork::transfer {

Result<int64_t> HashWriter::Write(std::string_view data) {
  if (Hasher) {
    if (Error err = Hasher->Update(data)) return err;
  }
  if (!Buffer) return static_cast<int64_t>(data.size());
  Result<size_t> n = Buffer->Write(data);
  if (!n) return n.error();
  return static_cast<int64_t>(*n);
}

std::string HashWriter::Sum() const { return Hasher ? Hasher->HexSum() : std::string(); }

Error HashWriter::UnmarshalText(std::string_view data) { return Write(data).error(); }

void HashWriter::CloseQuietly() {
  // The cast gives null for a null Buffer as well as for another kind of writer, so both are left
  // alone.
  if (auto* file = dynamic_cast<FileWriter*>(Buffer.get())) (void)file->Close();
}

HashingPipe::HashingPipe(HashWriter& sink, int64_t expected)
    : sink_(sink),
      first_block_(expected >= 0 ? static_cast<size_t>(std::min<int64_t>(expected, kBlockSize))
                                 : kBlockSize) {
  current_.reserve(first_block_);
  blocks_ = 1;
}

// Destroying a joinable std::thread ends the program, so the join must happen here at the latest;
// call Finish first to see the error.
HashingPipe::~HashingPipe() { (void)Finish(); }

Error HashingPipe::Write(std::string_view chunk) {
  while (!chunk.empty()) {
    size_t take = std::min(chunk.size(), kBlockSize - current_.size());
    current_.append(chunk.data(), take);
    chunk.remove_prefix(take);
    if (current_.size() == kBlockSize) {
      if (Error err = Flush(/*last=*/false)) return err;
    }
  }
  return {};
}

Error HashingPipe::Finish() {
  if (finished_) return {};
  finished_ = true;
  Error err = Flush(/*last=*/true);
  if (hasher_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // HashLoop returns only when this is set and the queue is empty, so queued blocks are still
      // hashed before the join.
      done_ = true;
    }
    wake_.notify_all();
    hasher_.join();
  }
  if (err) return err;
  std::lock_guard<std::mutex> lock(mu_);
  return hash_error_;
}

Error HashingPipe::Flush(bool last) {
  if (current_.empty()) return {};
  if (sink_.Buffer) {
    Result<size_t> n = sink_.Buffer->Write(current_);
    if (!n) return n.error();
  }
  if (last && !hasher_.joinable()) {
    // Content of one block: hashed here, no thread is worth starting.
    Error err = sink_.Hasher ? sink_.Hasher->Update(current_) : Error();
    current_.clear();
    return err;
  }
  if (!hasher_.joinable()) hasher_ = std::thread([this] { HashLoop(); });
  std::unique_lock<std::mutex> lock(mu_);
  if (hash_error_) return hash_error_;
  queued_.push_back(std::move(current_));
  wake_.notify_all();
  // The constructor's block counts as one, so up to three more are made; when a fourth block fills
  // and none is free, the caller waits for the hash.
  if (free_.empty() && blocks_ < kBlocks) {
    ++blocks_;
    current_ = std::string();
    current_.reserve(kBlockSize);
    return {};
  }
  wake_.wait(lock, [this] { return !free_.empty(); });
  current_ = std::move(free_.back());
  free_.pop_back();
  current_.clear();
  return {};
}

void HashingPipe::HashLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return done_ || !queued_.empty(); });
    if (queued_.empty()) return;  // done, nothing left
    std::string block = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    Error err = sink_.Hasher ? sink_.Hasher->Update(block) : Error();
    lock.lock();
    // The loop goes on after an error, because a caller waiting in Flush needs the block back in
    // free_.
    if (err && !hash_error_) hash_error_ = err;
    free_.push_back(std::move(block));
    wake_.notify_all();
  }
}

Result<size_t> FileWriter::Write(std::string_view data) {
  if (fd_ < 0) return Error::New("write: file already closed");
  if (int err = WriteAll(fd_, data)) return Error::New(std::string("write: ") + std::strerror(err));
  return data.size();
}

Error FileWriter::Truncate() {
  // ftruncate does not move the file offset; without the seek, the next write could leave a gap of
  // zeros before it.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) {
    return Error::New(std::string("truncate: ") + std::strerror(errno));
  }
  return {};
}

Error FileWriter::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before closing, so a later Close or the destructor cannot close a descriptor number
  // reused since.
  fd_ = -1;
  // Linux releases the descriptor even when close() is interrupted, so it is
  // never retried; EINTR is not a failure of the data already written.
  if (::close(fd) != 0 && errno != EINTR) {
    return Error::New(std::string("close: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace ork::transfer
