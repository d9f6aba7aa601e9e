// Files compared with their entries while the listing still arrives. Once
// the walk is over, each entry the listing reads at a walked file's path is
// offered here (KnownPaths' match), and workers hash the file meanwhile:
// the wait for the listing's pages then hides the hashing, where otherwise
// every file would be read only once the whole listing is in.
//
// What comes out is one byte a file: whether it held the offered entry's
// content (complete, the same size, exactly the same hash) when it was
// read. An offer that finds the queue full is dropped; that file is
// compared later, the usual way. Errors are not kept either: a file that
// could not be read is read again, the usual way, which reports it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "transfer/local_files.h"
#include "transfer/remote_entry.h"

namespace ork::transfer {

class EarlyCompare {
 public:
  /// Starts `workers` threads comparing files of `tree`, which must stay
  /// as it is until Finish.
  EarlyCompare(const DirListing& tree, int workers);
  ~EarlyCompare();
  EarlyCompare(const EarlyCompare&) = delete;
  EarlyCompare& operator=(const EarlyCompare&) = delete;

  /// Offers `entry`, listed at the path of file `file`. Any thread; never
  /// waits for a comparison.
  void Offer(size_t file, const RemoteEntry& entry);
  /// Takes no more offers, compares what is queued and ends the workers.
  void Finish();
  /// After Finish: true when the file held the content of the entry offered
  /// for it.
  bool Holds(size_t file) const { return holds_[file] != 0; }

 private:
  static constexpr size_t kMaxQueued = 4096;

  void Work();
  bool Compare(size_t file, const RemoteEntry& entry) const;

  const DirListing& tree_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<uint32_t, RemoteEntry>> queue_;
  bool finishing_ = false;
  std::vector<uint8_t> holds_;  ///< by file; written under mu_
  std::vector<std::thread> workers_;
};

}  // namespace ork::transfer
