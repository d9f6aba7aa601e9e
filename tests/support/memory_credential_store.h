// A credential store that keeps its entries in memory, for tests of the
// login layer that must not touch a keyring.
//
//   auto store = std::make_shared<ork::testing::MemoryCredentialStore>();
//   ork::testing::ScopedCredentialStore use(store);   // becomes DefaultCredentialStore
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "store/credential_store.h"
#include "support/scoped_override.h"

namespace ork::testing {

/// Behaves as a keyring does: Get and Delete of a missing key fail with
/// ItemNotFoundError. With FailWith set, every call fails with that error
/// instead (an unusable keyring).
class MemoryCredentialStore final : public store::CredentialStore {
 public:
  Error Delete(const std::string& key) override;
  Result<std::string> Get(const std::string& key) override;
  Error Set(const std::string& key, const std::string& value) override;

  /// Makes every later call fail with `err` (an empty error: work again).
  void FailWith(Error err);
  /// A copy of the entries.
  std::map<std::string, std::string> Entries() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> entries_;
  Error failure_;
};

/// Makes `store` the process-wide DefaultCredentialStore and puts the
/// previous one back afterwards.
class ScopedCredentialStore : ScopedOverride<std::shared_ptr<store::CredentialStore>> {
 public:
  explicit ScopedCredentialStore(std::shared_ptr<store::CredentialStore> store)
      : ScopedOverride(ork::store::DefaultCredentialStore, std::move(store)) {}
};

}  // namespace ork::testing
