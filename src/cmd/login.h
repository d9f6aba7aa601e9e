// The login layer: the API key saved per service host, its validation by
// asking the service who the user is, and the factory of the run's client.
#pragma once

#include <string>

#include "api/client.h"
#include "util/error.h"

namespace ork::cmd {

/// The key saved for the current API host, or "No saved credentials
/// found. Run 'auth login' to login to your account.".
Result<std::string> CheckLoginState();
Error SaveCredentials(const std::string& key);
Error RemoveSavedCredentials();

/// Asks the service who owns `key` (30-second limit); the call's error unchanged.
Result<api::User> GetUserInfo(const std::string& key);

/// A client for `apikey` when it is not empty, else for the saved key.
Result<api::NimbaraCli> GetClientWithSavedLogin(const std::string& apikey);

}  // namespace ork::cmd
