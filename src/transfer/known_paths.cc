/*
 * Lends out the keys of a walked file list: publishing sets an index and a pointer to the files
 * under one mutex, and lookups read both until the guard clears them.
 */
#include "transfer/known_paths.h"

namespace ork::transfer {

KnownPaths::Published KnownPaths::Publish(const std::vector<LocalFile>& files) {
  // Built before the lock is taken: the listing goes on meanwhile.
  PathIndex index(files.size(), [&files](size_t i) { return files[i].RemotePath(); });
  for (size_t i = 0; i < files.size(); ++i) (void)index.Insert(i);
  std::lock_guard<std::mutex> lock(mu_);
  index_ = std::move(index);
  files_ = &files;
  return Published(this);
}

std::optional<std::string_view> KnownPaths::Find(std::string_view path) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!files_) return std::nullopt;
  auto at = index_.Find(path);
  if (!at) return std::nullopt;
  return (*files_)[*at].RemotePath();
}

void KnownPaths::Published::Withdraw() {
  if (!known_) return;
  // Takes the old index by swap, so it is freed after the lock is released.
  PathIndex none;
  {
    std::lock_guard<std::mutex> lock(known_->mu_);
    known_->files_ = nullptr;
    std::swap(known_->index_, none);
  }
  known_ = nullptr;
}

}  // namespace ork::transfer
