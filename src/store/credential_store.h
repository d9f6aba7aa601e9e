// The small store interface the login layer uses to keep the API key
// between runs, and the process-wide instance it goes through.
//
//   #include "store/credential_store.h"
//   ork::Error err = ork::store::DefaultCredentialStore->Set(host, key);
//   ork::Result<std::string> key = ork::store::DefaultCredentialStore->Get(host);
//   if (!key && ork::store::IsItemNotFound(key.error())) { ... }
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "util/error.h"

namespace ork::store {

/// Keeps one secret value per key (the API host).
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  /// Removes the entry; fails with ItemNotFoundError when there is none.
  virtual Error Delete(const std::string& key) = 0;
  /// The entry's value exactly as it was stored; ItemNotFoundError when absent.
  virtual Result<std::string> Get(const std::string& key) = 0;
  /// Stores the value, replacing an existing entry of the same key.
  virtual Error Set(const std::string& key, const std::string& value) = 0;
  /// Whether an entry of that key exists. By default a Get; a store that
  /// must be unlocked to read a value says so without unlocking.
  virtual Result<bool> Contains(const std::string& key);
};

/// The text of a lookup or removal of a key that has no entry.
inline constexpr const char* kItemNotFoundText =
    "The specified item could not be found in the keyring";

/// The error of a lookup or removal of a key that has no entry.
class ItemNotFoundError final : public ErrorValue {
 public:
  std::string Error() const override { return kItemNotFoundText; }
};

/// A new ItemNotFoundError.
Error ErrItemNotFound();
/// Whether `err` (or a cause it wraps) is an ItemNotFoundError.
bool IsItemNotFound(const Error& err);

/// The store the login layer uses: a NativeStore in the program (opened
/// lazily, on its first use). Tests and embedding callers may replace it.
extern std::shared_ptr<CredentialStore> DefaultCredentialStore;

/// What the store takes from the process environment; the command layer
/// reads the variables and hands them down before any store is opened.
struct StoreVariables {
  std::optional<std::string> backend;     ///< ORK_KEYRING_BACKEND
  std::optional<std::string> passphrase;  ///< ORK_KEYRING_PASSPHRASE (an empty one is one)
  std::optional<std::string> home;        ///< HOME (empty: the account's home folder)
};
extern StoreVariables store_variables;

}  // namespace ork::store
