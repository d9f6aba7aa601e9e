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

/// What `auth login --with-token` asks at a terminal.
inline constexpr const char* kKeyPrompt = "API key (not shown): ";

/// The API key on the first line of `fd` (`auth login --with-token`): blanks
/// at both ends removed, read with echo off when `fd` is a terminal. Reads at
/// most kMaxKeyLine + 1 bytes of the line. Fails on a line longer than
/// kMaxKeyLine, on a line that is empty once trimmed (also no input at all),
/// and when `fd` cannot be read. With `prompt_fd` (not -1), kKeyPrompt is
/// written there first and a line end after the reading.
Result<std::string> ReadKeyFromInput(int fd, int prompt_fd = -1);
/// ReadKeyFromInput on standard input, prompting on standard error when
/// standard input is a terminal; afterwards no passphrase prompt reads
/// standard input (store::MarkStandardInputSpent).
Result<std::string> ReadKeyFromStandardInput();

/// Whether a key is saved for the current API host (no passphrase asked).
Result<bool> HasSavedCredentials();
/// The current API host, the credential store's key.
std::string CurrentHost();

/// Asks the service who owns `key` (30-second limit); the call's error unchanged.
Result<api::User> GetUserInfo(const std::string& key);

/// A client for `apikey` when it is not empty, else for the saved key.
Result<api::NimbaraCli> GetClientWithSavedLogin(const std::string& apikey);

}  // namespace ork::cmd
