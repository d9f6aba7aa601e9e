// The command groups: each builder adds its group, its verbs and what the
// group needs before they run (cmd/runner.h) to the root.
#pragma once

#include "shell/command.h"

namespace ork::cmd {

void AddAuthCommands(shell::Command& root);
void AddBadgesCommands(shell::Command& root);
void AddBucketsCommands(shell::Command& root);
void AddCompletionCommands(shell::Command& root);
void AddConfigCommands(shell::Command& root);
void AddEntriesCommands(shell::Command& root);
void AddEnvironmentsCommands(shell::Command& root);
void AddReleasesCommands(shell::Command& root);

}  // namespace ork::cmd
