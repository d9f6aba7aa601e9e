// The terminal prompt for the password of the encrypted-file keyring.
#pragma once

#include <string>

#include "util/error.h"

namespace ork::store {

/// Writes `prompt` and ": " to standard error, reads one line from standard
/// input with echo switched off (when it is a terminal), writes a line end to
/// standard error on every way out and returns the line with leading and
/// trailing white space removed.
Result<std::string> keyringPrompt(const std::string& prompt);

/// The same over the given descriptors (for tests).
Result<std::string> keyringPrompt(const std::string& prompt, int in_fd, int err_fd);

}  // namespace ork::store
