// The login layer: the API key saved per API host in the credential store,
// checking a key by asking the service who owns it, and the client factory
// every command uses.
#include "cmd/login.h"

#include <chrono>
#include <utility>

#include "store/credential_store.h"

namespace ork::cmd {
namespace {

constexpr const char* kNoSavedCredentials =
    "No saved credentials found. Run 'auth login' to login to your account.";
constexpr std::chrono::seconds kUserInfoTimeout{30};

// The store's key: the API host in use at the moment of the call.
std::string CurrentHost() { return api::GetDefaultTransportConfig().Host; }

}  // namespace

Result<std::string> CheckLoginState() {
  auto key = store::DefaultCredentialStore->Get(CurrentHost());
  if (!key) {
    // A missing entry is the usual case. A store that cannot be opened or
    // read (no keyring, wrong passphrase) says why, so the user is not told
    // to log in again when that would not help.
    if (store::IsItemNotFound(key.error())) return Error::New(kNoSavedCredentials);
    return Wrap(key.error(), "Error! Cannot read the saved credentials: ");
  }
  return std::move(*key);
}

Error SaveCredentials(const std::string& key) {
  return store::DefaultCredentialStore->Set(CurrentHost(), key);
}

Error RemoveSavedCredentials() { return store::DefaultCredentialStore->Delete(CurrentHost()); }

Result<api::User> GetUserInfo(const std::string& key) {
  api::NimbaraCli client = api::getClientWithApiKey(key);
  api::GetUserInfoParams params;
  params.SetTimeout(kUserInfoTimeout);
  auto res = client.Users.GetUserInfo(params);
  if (!res) return res.error();
  return std::move(res->Payload);
}

Result<api::NimbaraCli> GetClientWithSavedLogin(const std::string& apikey) {
  if (!apikey.empty()) return api::getClientWithApiKey(apikey);
  auto key = CheckLoginState();
  if (!key) return key.error();
  return api::getClientWithApiKey(*key);
}

}  // namespace ork::cmd
