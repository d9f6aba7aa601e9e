// The credential store over the operating system's keyring.
//
// Two backends, tried in this order on the first Get/Set/Delete:
//   1. the Secret Service over D-Bus (collection "orkvault", else the default
//      collection), items with attributes service="ork_cli", account=key;
//   2. encrypted files in "~/.ork/", unlocked with a passphrase from
//      ORK_KEYRING_PASSPHRASE or typed at the terminal (keyringPrompt).
// ORK_KEYRING_BACKEND=secret-service or =file forces one of them. Building a
// NativeStore touches neither D-Bus nor the disk, so commands that never need
// the key never notice a keyring that cannot be opened.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "store/credential_store.h"

namespace ork::store {

class NativeStore final : public CredentialStore {
 public:
  NativeStore();
  ~NativeStore() override;

  Error Delete(const std::string& key) override;
  Result<std::string> Get(const std::string& key) override;
  Error Set(const std::string& key, const std::string& value) override;
  Result<bool> Contains(const std::string& key) override;

  /// The backend in use ("secret-service" or "file"), opening it if needed;
  /// for verbose lines.
  Result<std::string> BackendName();

 private:
  /// The open backend, opened on the first call; the failure to open is kept.
  Result<CredentialStore*> Open();

  std::mutex mu_;
  bool opened_ = false;
  Error open_error_;
  std::string backend_name_;
  std::unique_ptr<CredentialStore> Keyring;  // NOLINT: the handle's own name
};

}  // namespace ork::store
