// The `badges` group: named pointers from a bucket to one of its releases.
#include "cmd/badge_pager.h"
#include "cmd/root.h"
#include "cmd/scope.h"

namespace ork::cmd {

/// Pre-run of every `badges` command.
Error badgesPreRun(Command& cmd, const Args& args) {
  if (Error err = rootCommandPreRun(cmd, args)) return err;
  return validateBucketAndEnvironment(cmd);
}

// BADGES: command bodies.
Error badgeCommandAdd(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error badgeCommandRemove(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error badgeCommandList(Command& cmd, const Args& /*args*/) {
  BadgePager pager(0, bucketId, cmd, environmentID);
  return Paginate(pager, interactive);
}

void addBadgesCommands(Command& root) {
  Command& badges = root.AddCommand(newCommand("badges", "Manage badges for a release"));
  badges.persistent_pre_run = badgesPreRun;
  AddBucketOption(badges.PersistentFlags());
  AddEnvironmentOption(badges.PersistentFlags());

  addVerb(badges, "add [badge_name] [release_id]", "Add a badge to a release", badgeCommandAdd,
          MinArgs(2));

  addVerb(badges, "remove [badge_name]", "Remove a badge", badgeCommandRemove, MinArgs(1));

  addVerb(badges, "list", "List badges in the current bucket", badgeCommandList, MinArgs(0));
}

}  // namespace ork::cmd
