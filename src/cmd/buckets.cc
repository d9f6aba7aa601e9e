// The `buckets` group: list, create, show and delete buckets, and set a
// bucket's promote-only permission.
#include "cmd/root.h"

namespace ork::cmd {
namespace {

struct BucketsCreateOptions {
  std::string description;
  bool isPrivate = false;
};
BucketsCreateOptions createOptions;

struct PermissionsSetOptions {
  bool promoteOnly = false;
};
PermissionsSetOptions permissionsSetOptions;

}  // namespace

/// Pre-run of every `buckets` command.
Error bucketsPreRun(Command& cmd, const Args& args) {
  if (Error err = rootCommandPreRun(cmd, args)) return err;
  // SCOPE: resolve the environment and log in here.
  return Error();
}

// BUCKETS: command bodies.
Error bucketsCommandList(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error bucketsCommandCreate(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error bucketsCommandInfo(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error bucketsCommandDelete(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error bucketsCommandPermissionsSet(Command& /*cmd*/, const Args& /*args*/) {
  return notAvailable();
}

void addBucketsCommands(Command& root) {
  Command& buckets = root.AddCommand(newCommand("buckets", "Manage buckets for a project"));
  buckets.persistent_pre_run = bucketsPreRun;
  AddEnvironmentOption(buckets.PersistentFlags());

  Command& list = buckets.AddCommand(newCommand("list [project_guid]", "List buckets for a project"));
  list.args = MinArgs(1);
  list.run = bucketsCommandList;

  Command& create =
      buckets.AddCommand(newCommand("create [project_guid] [name]", "Create bucket for a project"));
  create.args = MinArgs(2);
  create.run = bucketsCommandCreate;
  create.Flags().String("description", 'd', &createOptions.description, "",
                        "Description of the bucket.");
  create.Flags().Bool("private", 'p', &createOptions.isPrivate, false,
                      "Privacy setting of the bucket. Note that this setting cannot be changed "
                      "once the bucket is created (default false)");

  Command& info = buckets.AddCommand(newCommand("info [bucket_id]", "Get bucket info"));
  info.args = MinArgs(1);
  info.run = bucketsCommandInfo;

  Command& del = buckets.AddCommand(newCommand("delete [bucket_id]", "Delete bucket"));
  del.args = MinArgs(1);
  del.run = bucketsCommandDelete;

  Command& permissions =
      buckets.AddCommand(newCommand("permissions", "Manage permissions for a bucket"));
  auto set = std::make_unique<Command>(
      "set [bucket_id]", "Set current bucket as promote_only or not",
      "Set current bucket as promote_only or not.\n"
      "\t\t\t\tWhen a bucket is promote_only, cannot create/update/delete entries in it.\n"
      "\t\t\t\tWhen a bucket is normal bucket (promote_only=false), can create/update/delete "
      "entries in it");
  set->args = MinArgs(1);
  set->run = bucketsCommandPermissionsSet;
  set->Flags()
      .Bool("promote_only", 'p', &permissionsSetOptions.promoteOnly, false,
            "Do not allow create/update/delete entries in current bucket")
      .MarkRequired();
  permissions.AddCommand(std::move(set));
}

}  // namespace ork::cmd
