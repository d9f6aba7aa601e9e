// The dev server's command line: a command, "--name VALUE" or
// "--name=VALUE" options and a few flags.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ork::devserver {

struct Args {
  std::string command;
  std::map<std::string, std::string> values;  ///< valued options; the last one given wins
  std::vector<std::string> flags;             ///< flags in the order given
  std::string error;                          ///< the first problem; empty when none
};

/// Reads the arguments after the program's name. "-h" is "--help"; a flag
/// takes no "=VALUE"; only one command; anything else is an error
/// ("unknown argument X", "--data needs a value").
Args ParseArgs(const std::vector<std::string>& args);

}  // namespace ork::devserver
