/*
 * Holds the process-wide store and its settings, and gives stores a presence test built on Get,
 * where an item-not-found error becomes false and other errors pass through.
 */
#include "store/credential_store.h"

#include "store/native_store.h"

namespace ork::store {

std::shared_ptr<CredentialStore> DefaultCredentialStore = std::make_shared<NativeStore>();
StoreVariables store_variables;

Result<bool> CredentialStore::Contains(const std::string& key) {
  Result<std::string> value = Get(key);
  if (value) return true;
  if (IsItemNotFound(value.error())) return false;
  return value.error();
}

Error ErrItemNotFound() { return Error::Make<ItemNotFoundError>(); }

bool IsItemNotFound(const Error& err) { return err.As<ItemNotFoundError>() != nullptr; }

}  // namespace ork::store
