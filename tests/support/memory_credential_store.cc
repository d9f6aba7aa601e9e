/*
 * Delete, Get and Set share one pattern: they hold the mutex for the whole call and test the
 * injected error before touching the map, so entries survive a simulated outage unchanged.
 */
#include "support/memory_credential_store.h"

#include <utility>

namespace ork::testing {

Error MemoryCredentialStore::Delete(const std::string& key) {
  std::lock_guard lock(mu_);
  if (failure_) return failure_;
  // erase returns how many entries went, so 0 means the key was missing.
  if (entries_.erase(key) == 0) return store::ErrItemNotFound();
  return {};
}

Result<std::string> MemoryCredentialStore::Get(const std::string& key) {
  std::lock_guard lock(mu_);
  if (failure_) return failure_;
  auto it = entries_.find(key);
  if (it == entries_.end()) return store::ErrItemNotFound();
  return it->second;
}

Error MemoryCredentialStore::Set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mu_);
  if (failure_) return failure_;
  entries_[key] = value;
  return {};
}

void MemoryCredentialStore::FailWith(Error err) {
  std::lock_guard lock(mu_);
  failure_ = std::move(err);
}

std::map<std::string, std::string> MemoryCredentialStore::Entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

}  // namespace ork::testing
