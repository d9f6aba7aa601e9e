// The login layer: the API key saved per service host, its validation by
// asking the service who the user is, and the factory of the run's client.
#pragma once

#include <cstddef>
#include <string>

#include "api/client.h"
#include "util/error.h"

namespace ork::cmd {

/// The key saved for the current API host, or "No saved credentials
/// found. Run 'auth login' to login to your account.".
Result<std::string> CheckLoginState();
Error SaveCredentials(const std::string& key);
Error RemoveSavedCredentials();

/// The longest first line ReadKeyFromInput accepts (its line end not counted).
inline constexpr size_t kMaxKeyLine = 4096;

/// The API key on the first line of `fd` (`auth login --with-token`): blanks
/// at both ends removed, read with echo off when `fd` is a terminal. Reads at
/// most kMaxKeyLine + 1 bytes of the line. Fails on a line longer than
/// kMaxKeyLine, on a line that is empty once trimmed (also no input at all),
/// and when `fd` cannot be read.
Result<std::string> ReadKeyFromInput(int fd);

/// Asks the service who owns `key` (30-second limit); the call's error unchanged.
Result<api::User> GetUserInfo(const std::string& key);

/// A client for `apikey` when it is not empty, else for the saved key.
Result<api::NimbaraCli> GetClientWithSavedLogin(const std::string& apikey);

}  // namespace ork::cmd
