// The `releases` group: create, list, show, annotate and promote releases.
#include "cmd/release_pager.h"
#include "cmd/root.h"
#include "cmd/scope.h"

namespace ork::cmd {
namespace {

struct ReleasesCreateOptions {
  std::string notes;
  std::string metadata;
  int64_t timeout = 0;
  std::string badge;
};
ReleasesCreateOptions createOptions;

struct ReleasesUpdateOptions {
  std::string notes;
};
ReleasesUpdateOptions updateOptions;

struct ReleasesPromoteOptions {
  std::string targetBucket;
  std::string targetEnvironment;
  std::string notes;
  int64_t timeout = 60;
};
ReleasesPromoteOptions promoteOptions;

struct PromotionsStatusOptions {
  int64_t timeout = 60;
};
PromotionsStatusOptions statusOptions;

constexpr const char* kPromoteTimeoutHelp =
    "Promote timeout in seconds (default is 60 seconds timeout).";

}  // namespace

/// Pre-run of every `releases` command.
Error releasesPreRun(Command& cmd, const Args& args) {
  if (Error err = rootCommandPreRun(cmd, args)) return err;
  return validateBucketAndEnvironment(cmd);
}

// RELEASES: command bodies.
Error releasesCommandList(Command& cmd, const Args& /*args*/) {
  ReleasePager pager(environmentID, bucketId, cmd);
  return Paginate(pager, interactive);
}
Error releasesCommandCreate(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error releasesCommandUpdate(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error releasesCommandInfo(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error releasesCommandPromote(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error releasesCommandPromoteStatus(Command& /*cmd*/, const Args& /*args*/) {
  return notAvailable();
}

void addReleasesCommands(Command& root) {
  Command& releases = root.AddCommand(newCommand("releases", "Manage Releases for current bucket"));
  releases.persistent_pre_run = releasesPreRun;
  AddBucketOption(releases.PersistentFlags());
  AddEnvironmentOption(releases.PersistentFlags());

  addVerb(releases, "list", "List Releases for current bucket", releasesCommandList);

  Command& create = releases.AddCommand(
      newCommand("create", "Create Release from latest version of current bucket"));
  create.run = releasesCommandCreate;
  AddDryRunOption(create.Flags());
  create.Flags().String("notes", 'n', &createOptions.notes, "",
                        "Notes associated with the release.");
  create.Flags().String("metadata", 'm', &createOptions.metadata, "",
                        "JSON metadata associated with this release.");
  create.Flags().Int64("timeout", 't', &createOptions.timeout, 0,
                       "Upload timeout in seconds (default is no timeout).");
  create.Flags().String("badge", 0, &createOptions.badge, "",
                        "Badge to be assigned to the release");

  Command& update = addVerb(releases, "update [release_id]", "Update an existing Release",
                            releasesCommandUpdate, MinArgs(1));
  update.Flags().String("notes", 'n', &updateOptions.notes, "",
                        "Notes associated with the release.");

  Command& info =
      releases.AddCommand(newCommand("info [release_id]", "Get Release info for specific release"));
  info.args = MinArgs(1);
  info.run = releasesCommandInfo;

  Command& promote =
      releases.AddCommand(newCommand("promote [release_id]", "Promote release to another bucket"));
  promote.args = MinArgs(1);
  promote.run = releasesCommandPromote;
  promote.Flags().String("target_bucket", 0, &promoteOptions.targetBucket, "",
                         "REQUIRED: bucket to promote the specified release to.");
  promote.Flags().String("target_environment", 0, &promoteOptions.targetEnvironment, "",
                         "Environment to promote the specified release to (if unset, the "
                         "environment of the source release will be used).");
  promote.Flags().String("notes", 'n', &promoteOptions.notes, "",
                         "Notes to associate with the promoted release (if unset, the notes from "
                         "the source release will be used).");
  promote.Flags().Int64("timeout", 't', &promoteOptions.timeout, 60, kPromoteTimeoutHelp);

  Command& promotions = releases.AddCommand(newCommand("promotions", "manage promotions"));
  Command& status = addVerb(promotions, "status [promotion_id]", "Check promotion status",
                            releasesCommandPromoteStatus, MinArgs(1));
  status.Flags().Int64("timeout", 't', &statusOptions.timeout, 60, kPromoteTimeoutHelp);
}

}  // namespace ork::cmd
