// The manual pages of the program: one for `ork` and one per command, made
// from the command tree plus the tables the pages add (examples, the
// environment variables, exit status, files).
#pragma once

#include <string>
#include <vector>

#include "cmd/run_state.h"
#include "shell/man_page.h"

namespace ork::cmd {

struct ManFile {
  std::string name;  ///< "ork-entries-sync.1"
  std::string text;
};

/// Every page of the tree under `root` (built by NewRootCommand; nothing is
/// run, so no home folder, configuration or network is touched).
std::vector<ManFile> ManPages(Command& root, const shell::ManPageHeader& header);

/// Whether the tree under `root` knows the command and every option that
/// `command_line` ("ork entries sync site --release") uses.
bool TreeKnows(Command& root, const std::string& command_line);

}  // namespace ork::cmd
