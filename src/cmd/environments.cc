// The `environments` group: the environments of a project.
#include "cmd/environment_pager.h"
#include "cmd/root.h"
#include "cmd/scope.h"

namespace ork::cmd {

/// Pre-run of every `environments` command.
Error environmentsPreRun(Command& cmd, const Args& args) {
  if (Error err = rootCommandPreRun(cmd, args)) return err;
  return resolveEnvironmentsScope();
}

Error environmentsCommandList(Command& cmd, const Args& /*args*/) {
  EnvironmentPager pager(projectID, cmd);
  return Paginate(pager, interactive);
}

void addEnvironmentsCommands(Command& root) {
  Command& environments = root.AddCommand(newCommand("environments", "View environments"));
  environments.persistent_pre_run = environmentsPreRun;
  AddProjectOption(environments.PersistentFlags());

  addVerb(environments, "list", "List environments for given project", environmentsCommandList);
}

}  // namespace ork::cmd
