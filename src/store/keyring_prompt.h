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

/// Standard input was read for something else (the API key of `auth login
/// --with-token`): from now on no prompt reads it.
void MarkStandardInputSpent();
/// Whether standard input may still answer a prompt: not spent, and not
/// known to be at its end (InputAtEnd).
bool StandardInputCanAnswer();
/// Whether `fd` is known to have nothing more to give, without reading it:
/// a regular file read to its size, /dev/null, a pipe or socket whose
/// writers are gone and that holds nothing unread. A terminal, or a pipe
/// still open for writing, may give more.
bool InputAtEnd(int fd);

}  // namespace ork::store
