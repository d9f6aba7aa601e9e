// The `completion` group: one command per shell, each printing its script.
#include "cmd/completion.h"

#include <algorithm>
#include <string_view>

#include "cmd/groups.h"
#include "cmd/run_context.h"
#include "cmd/runner.h"

namespace ork::cmd {
namespace {

using shell::CompletionShell;
using shell::PathArgument;
using shell::PathKind;

// Arguments and option values that are local paths; the tree alone cannot
// tell them from remote paths and ids. Rows for commands the tree lacks are
// ignored.
constexpr PathArgument kPathArguments[] = {
    {"entries sync", "", 0, PathKind::kDirectory},
    {"entries copy", "", 0, PathKind::kFile},
    {"entries pull", "", 0, PathKind::kDirectory},
    {"entries verify", "", 0, PathKind::kDirectory},
    {"entries download", "output", 0, PathKind::kFile},
    {"entries sync", "exclude-from", 0, PathKind::kFile},
    {"entries verify", "exclude-from", 0, PathKind::kFile},
    {"entries pull", "exclude-from", 0, PathKind::kFile},
};

// Groups under the root whose commands run without the program's set-up.
constexpr std::string_view kWithoutSetup[] = {"completion"};

struct ShellRow {
  const char* name;
  CompletionShell shell;
  const char* now;      // loads the completions into the running shell
  const char* forever;  // installs them for every new shell
};

constexpr ShellRow kShells[] = {
    {"bash", CompletionShell::kBash, "source <(ork completion bash)",
     "ork completion bash > ~/.local/share/bash-completion/completions/ork"},
    {"zsh", CompletionShell::kZsh, "autoload -U compinit && compinit; source <(ork completion zsh)",
     "ork completion zsh > \"${fpath[1]}/_ork\"   (any folder on $fpath; then start a new "
     "shell)"},
    {"fish", CompletionShell::kFish, "ork completion fish | source",
     "ork completion fish > ~/.config/fish/completions/ork.fish"},
};

constexpr const char* kGroupHelp = "Generate the completion script for a shell";

std::string GroupLongHelp() {
  std::string text =
      "Prints a script that completes ork's commands, options and local paths in bash, zsh or "
      "fish.\nCompleting a line never runs ork and never asks the service.\n\n"
      "To load the completions into the running shell:\n";
  for (const ShellRow& s : kShells) text += std::string("  ") + s.name + ":  " + s.now + "\n";
  text += "\nTo have them in every new shell:\n";
  for (const ShellRow& s : kShells) text += std::string("  ") + s.name + ":  " + s.forever + "\n";
  text += "\nThe Debian package installs all three scripts in the shells' own folders.";
  return text;
}

Error PrintScript(RunContext& ctx, CompletionShell shell) {
  if (!ctx.command) return Error::New("Error! No command tree to complete.");
  ctx.Print(CompletionScriptFor(ctx.command->Root(), shell));
  return Error();
}

}  // namespace

std::string CompletionScriptFor(Command& root, shell::CompletionShell shell) {
  return shell::CompletionScript(root, shell, kPathArguments);
}

bool RunsWithoutSetup(Command& root, const Args& args) {
  auto named = [&](std::string_view group) {
    return std::find(args.begin(), args.end(), group) != args.end();
  };
  if (std::none_of(std::begin(kWithoutSetup), std::end(kWithoutSetup), named)) return false;
  auto found = root.Find(args);
  if (!found) return false;
  const Command* c = found->first;
  while (c->parent() && c->parent()->parent()) c = c->parent();
  return c->parent() && std::find(std::begin(kWithoutSetup), std::end(kWithoutSetup), c->Name()) !=
                            std::end(kWithoutSetup);
}

void AddCompletionCommands(Command& root) {
  Command& group = root.AddCommand(NewCommand("completion", kGroupHelp));
  group.long_help = GroupLongHelp();
  // Nothing to set up: the root's pre-run (output writer, update check) is
  // not run for these commands.
  DeclareNeeds(group, Needs::kNoSetup);
  for (const ShellRow& s : kShells) {
    Command& verb = AddVerb<NoOptions>(
        group, s.name, std::string("Generate the completion script for ") + s.name,
        [shell = s.shell](RunContext& ctx, const NoOptions&, const Args&) {
          return PrintScript(ctx, shell);
        });
    verb.long_help = std::string("Prints the completion script for ") + s.name +
                     ".\n\nTo load the completions into the running shell:\n  " + s.now +
                     "\n\nTo have them in every new shell:\n  " + s.forever;
  }
}

}  // namespace ork::cmd
