// Helpers that many commands use the same way: the argument-count
// validator, the `--timeout` option, and the yes/no confirmation convention.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "shell/command.h"
#include "util/error.h"

namespace ork::shell {

/// Default of the `--timeout` options, in seconds; 0 means no time limit.
inline constexpr int64_t DefaultTimeout = 0;

/// Validator accepting `n` or more positional arguments. On fewer it prints
/// the command's usage (nothing in quiet mode) and fails with
/// "requires at least N arg(s), only received M".
CommandFunc MinArgs(int n);

/// Validator accepting `min` to `max` positional arguments: fewer fail as
/// MinArgs(min) does; more print the usage the same way and fail with
/// "accepts at most N arg(s), received M".
CommandFunc ArgsBetween(int min, int max);

/// The command's "timeout" option as whole seconds. Fails (and the caller
/// should use DefaultTimeout) when the command has no such whole-number option.
Result<std::chrono::seconds> GetTimeout(Command& cmd);

/// True when the command has a whole-number "timeout" option whose value
/// differs from DefaultTimeout.
bool HasTimeout(Command& cmd);

/// The confirmation convention. When `interactive` is false, returns true
/// without asking. Otherwise prints `description` (if not empty) through the
/// command's output, asks `label` with TestingPrompt or a terminal yes/no
/// prompt, and returns true when confirmed. When declined it prints
/// "canceled." and returns false: the caller then ends successfully.
bool ConfirmOrCancel(Command& cmd, bool interactive, const std::string& label,
                     const std::string& description = "");

}  // namespace ork::shell
