/*
 * Hashes local files on worker threads and marks those that match an offered entry. Offer queues a
 * copy under mu_ and wakes one worker, which runs Compare and records a match. Finish closes the
 * queue, lets the workers drain it and joins them.
 */
#include "transfer/early_compare.h"

#include <string>

#include "transfer/file_digest.h"

namespace ork::transfer {

EarlyCompare::EarlyCompare(const DirListing& tree, int workers)
    : tree_(tree), holds_(tree.files.size(), 0) {
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

EarlyCompare::~EarlyCompare() { Finish(); }

void EarlyCompare::Offer(size_t file, const RemoteEntry& entry) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (finishing_ || queue_.size() >= kMaxQueued || file >= holds_.size()) return;
    queue_.emplace_back(static_cast<uint32_t>(file), entry);
  }
  cv_.notify_one();
}

void EarlyCompare::Finish() {
  {
    // Set under mu_, so a worker between its check and its wait cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mu_);
    finishing_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : workers_) {
    // The destructor calls Finish again after an explicit call, when the threads are already
    // joined.
    if (t.joinable()) t.join();
  }
}

void EarlyCompare::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // finishing, and nothing left
    const auto [file, entry] = queue_.front();
    queue_.pop_front();
    // Hashing runs unlocked, so neither Offer nor another worker waits for it.
    lock.unlock();
    const bool holds = Compare(file, entry);
    lock.lock();
    // An entry listed twice (a page boundary that moved) is compared twice.
    if (holds) holds_[file] = 1;
  }
}

bool EarlyCompare::Compare(size_t file, const RemoteEntry& entry) const {
  if (!entry.Complete() || !entry.Size() || !entry.HasHash()) return false;
  const std::string below(tree_.files[file].Local());
  auto fd = OpenContentAt(tree_.root.get(), below, below);
  if (!fd) return false;
  auto digest = DigestOpenFile(fd->get(), below);
  return digest && digest->size == *entry.Size() && entry.HashIs(digest->hash);
}

}  // namespace ork::transfer
