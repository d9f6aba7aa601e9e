// Shell completion scripts for bash, zsh and fish, generated from a command
// tree: command names, long and short options, the values of boolean options
// (`--interactive=false`), and local files or folders where a table says an
// argument or an option's value is a path. The scripts know nothing else: they
// never run the program, so completing a line costs nothing and sends nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace ork::shell {

enum class PathKind { kFile, kDirectory };

/// A word that names a local path. `command` is the command's path below the
/// root ("entries sync"); `option` is the long name of an option whose value
/// is the path, or empty for the positional argument at `position` (from 0).
/// Rows naming a command or option the tree does not have are ignored.
struct PathArgument {
  std::string_view command;
  std::string_view option;
  int position = 0;
  PathKind kind = PathKind::kFile;
};

enum class CompletionShell { kBash, kZsh, kFish };

/// The completion script of `root`'s program for `shell`.
std::string CompletionScript(Command& root, CompletionShell shell,
                             std::span<const PathArgument> paths);

}  // namespace ork::shell
