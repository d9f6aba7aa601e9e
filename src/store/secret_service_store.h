// A keyring in the Secret Service over D-Bus (gnome-keyring, KeePassXC, ...).
//
// Entries are items with the attributes service="ork_cli" and account=<key>,
// kept in the collection labelled "orkvault" when it exists or can be
// created, else in the default collection. Creating a collection needs the
// user to answer a system prompt; where no prompt can be shown it fails at
// once and the default collection is used.
#pragma once

#include <memory>
#include <string>

#include "store/credential_store.h"

namespace ork::store {

class SecretServiceStore final : public CredentialStore {
 public:
  /// Connects to the Secret Service on the session bus and picks the
  /// collection named `collection`, falling back to the default collection.
  static Result<std::unique_ptr<SecretServiceStore>> Open(
      const std::string& collection = "orkvault");
  ~SecretServiceStore() override;

  Error Delete(const std::string& key) override;
  Result<std::string> Get(const std::string& key) override;
  Error Set(const std::string& key, const std::string& value) override;

  /// The D-Bus object path of the collection in use.
  const std::string& CollectionPath() const { return collection_path_; }
  /// Whether the named collection is used (false: the default collection).
  bool UsesNamedCollection() const { return named_; }

 private:
  struct Handle;
  explicit SecretServiceStore(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;
  std::string collection_path_;
  bool named_ = false;
};

}  // namespace ork::store
