/*
 * Picks a keyring backend once per NativeStore and forwards every credential call to it. Each
 * public operation takes the mutex, calls Open, and then returns the stored failure or passes the
 * call on. Open makes its choice on the first call only, so a later change of the backend setting
 * does not affect an object already in use.
 */
#include "store/native_store.h"

#include <cstdlib>

#include "store/file_store.h"
#include "store/secret_service_store.h"

namespace ork::store {
namespace {

constexpr const char* kSecretService = "secret-service";
constexpr const char* kFile = "file";

Result<std::unique_ptr<CredentialStore>> OpenSecretService() {
  auto store = SecretServiceStore::Open();
  if (!store) return store.error();
  return std::unique_ptr<CredentialStore>(std::move(*store));
}

Result<std::unique_ptr<CredentialStore>> OpenFiles() {
  Result<std::string> folder = FileStore::DefaultFolder();
  if (!folder) return folder.error();
  auto store = FileStore::Open(*folder);
  if (!store) return store.error();
  return std::unique_ptr<CredentialStore>(std::move(*store));
}

}  // namespace

NativeStore::NativeStore() = default;
NativeStore::~NativeStore() = default;

// Takes no lock itself: callers must hold `mu_`, which is not recursive. The returned pointer is
// borrowed from `Keyring`.
Result<CredentialStore*> NativeStore::Open() {
  if (!opened_) {
    // Set before the attempt, so that a failure is final too and later calls do not try again.
    opened_ = true;
    const std::string forced = store_variables.backend.value_or("");
    Result<std::unique_ptr<CredentialStore>> store = Error::New("no keyring");
    if (forced == kSecretService || forced.empty()) {
      store = OpenSecretService();
      backend_name_ = kSecretService;
    }
    // A forced Secret Service that fails does not fall through to files; only an unset or empty
    // choice does.
    if (forced == kFile || (forced.empty() && !store)) {
      // Kept before `store` is overwritten, so that the combined message can name both causes.
      Error service_error = store.error();
      store = OpenFiles();
      backend_name_ = kFile;
      if (!store && forced.empty()) {
        store = Error::New(service_error.Text() + "; encrypted files: " + store.error().Text());
      }
    }
    // Tested before `!store`: for a name such as "kwallet" neither opener ran, and `store` still
    // holds the placeholder error.
    if (forced != kSecretService && forced != kFile && !forced.empty()) {
      open_error_ = Error::New(
          "ORK_KEYRING_BACKEND must be \"secret-service\" or \"file\", not \"" + forced + "\"");
    } else if (!store) {
      open_error_ = Wrap(store.error(), "cannot open the keyring: ");
    } else {
      Keyring = std::move(*store);
    }
    // No name is kept for a backend that did not open.
    if (open_error_) backend_name_.clear();
  }
  if (open_error_) return open_error_;
  return Keyring.get();
}

Error NativeStore::Delete(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  Result<CredentialStore*> keyring = Open();
  if (!keyring) return keyring.error();
  return (*keyring)->Delete(key);
}

Result<std::string> NativeStore::Get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  Result<CredentialStore*> keyring = Open();
  if (!keyring) return keyring.error();
  return (*keyring)->Get(key);
}

Error NativeStore::Set(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  Result<CredentialStore*> keyring = Open();
  if (!keyring) return keyring.error();
  return (*keyring)->Set(key, value);
}

Result<bool> NativeStore::Contains(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  Result<CredentialStore*> keyring = Open();
  if (!keyring) return keyring.error();
  return (*keyring)->Contains(key);
}

Result<std::string> NativeStore::BackendName() {
  std::lock_guard<std::mutex> lock(mu_);
  Result<CredentialStore*> keyring = Open();
  if (!keyring) return keyring.error();
  return backend_name_;
}

}  // namespace ork::store
