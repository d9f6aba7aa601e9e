// The top of the command tree: the tree built from every group, and the
// run of one command line. Nothing in this directory includes this header.
#pragma once

#include <memory>

#include "cmd/run_state.h"

namespace ork::cmd {

// --- The tree --------------------------------------------------------------

/// Builds the whole command tree with all options; resets the run state's
/// option values to their defaults and binds the selection options to the
/// configuration keys. Reads the `--apikey` default from $ORK_APIKEY.
std::unique_ptr<Command> NewRootCommand();

/// Loads the configuration, parses `args` (without the program name) and
/// runs the selected command. On failure prints the error's text and a line
/// end on standard error and calls osExit(1).
void Execute(Command& root, const Args& args);

}  // namespace ork::cmd
