// `ork completion bash|zsh|fish`: the completion scripts, made from the
// command tree and the table of arguments that name local paths.
#pragma once

#include <string>

#include "cmd/run_state.h"
#include "shell/completion.h"

namespace ork::cmd {

/// The completion script of the tree under `root` for `shell`.
std::string CompletionScriptFor(Command& root, shell::CompletionShell shell);

/// True when `args` name a command that runs without the program's set-up:
/// no configuration is read or written, no pre-run runs (so no update check
/// and no service call), and it prints even under --quiet. Other lines are
/// not parsed here, so their runs stay exactly as they were.
bool RunsWithoutSetup(Command& root, const Args& args);

}  // namespace ork::cmd
