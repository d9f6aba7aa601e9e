// The `buckets` group: list, create, show and delete buckets, and set a
// bucket's promote-only permission.
#include "cmd/buckets.h"

#include "api/errors.h"
#include "api/format_json.h"
#include "cmd/groups.h"
#include "cmd/json_output.h"
#include "cmd/lister.h"
#include "cmd/run_context.h"
#include "cmd/run_state.h"
#include "cmd/runner.h"
#include "cmd/scope.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

// Gives the listing and create one wording for a 404. The other verbs here take a bucket id
// instead of a project and leave a 404 to api::httpResponseError.
Error ProjectNotFoundError() { return Error::New("Error! project not found"); }

/// The buckets of a project in one environment.
class BucketLister final : public ServiceLister<api::ListBucketsByProjectEnvParams, api::Bucket> {
 public:
  // The request gets both ids once, here, and the lambda only names the service call that sends
  // it. The ids are also kept as members because PrintHeader prints them.
  BucketLister(const RunContext& ctx, const std::string& project_guid)
      : ServiceLister(ctx,
                      api::ListBucketsByProjectEnvParams()
                          .WithEnvironmentid(ctx.environmentID)
                          .WithProjectguid(project_guid),
                      [](auto& client, auto& request) {
                        return client.Buckets.ListBucketsByProjectEnv(request);
                      }),
        EnvironmentID(ctx.environmentID),
        ProjectGuid(project_guid) {}

  // The name is optional in the record and the id is not, so a bucket b1 without a name still gets
  // a line, " -  (b1)".
  Error Item(api::Bucket bucket) override {
    ctx.Print(" - " + OneLine(bucket.Name.value_or("")) + " (" + OneLine(bucket.ID) + ")\n");
    return {};
  }
  void NotFound() override { ctx.Println("No buckets found for given project and environment."); }

  const std::string EnvironmentID;
  const std::string ProjectGuid;

 protected:
  void PrintHeader(int64_t /*total*/) override {
    ctx.Print("Buckets for project (" + OneLine(ProjectGuid) + ") in environment (" +
              OneLine(EnvironmentID) + "): \n");
  }
  /// A 404 answer means the project is unknown.
  Error ListError(const Error& err) override {
    if (api::GetErrorStatusCode(err) == 404) return ProjectNotFoundError();
    return api::httpResponseError(err);
  }
};

}  // namespace

// Nothing here checks the argument count: args.at(0) relies on the MinArgs(1) given where the verb
// is registered. The same pairing holds for the other verbs, so a change to either side needs the
// other.
Error bucketsCommandList(RunContext& ctx, const NoOptions& /*options*/, const Args& args) {
  BucketLister lister(ctx, args.at(0));
  return PaginateOrJson<api::Bucket>(ctx, lister);
}

// Takes the project guid as the first argument and the bucket name as the second, sends one create
// request and reports the bucket from the answer.
Error bucketsCommandCreate(RunContext& ctx, const BucketsCreateOptions& options, const Args& args) {
  const api::NimbaraCli& client = ctx.Client();
  api::BucketCreate body;
  body.Name = args.at(1);
  body.Description = options.description;
  body.Private = options.is_private;
  api::CreateBucketByProjectEnvParams request;
  request.WithEnvironmentid(ctx.environmentID)
      .WithProjectguid(args.at(0))
      .WithBucket(std::move(body));
  auto response = client.Buckets.CreateBucketByProjectEnv(request);
  if (!response) {
    // Two statuses get their own message: 409 for a name already taken and 404 for an unknown
    // project. Every other failure goes through the general conversion.
    switch (api::GetErrorStatusCode(response.error())) {
      case 409:
        return Error::New("A bucket with this name already exists!");
      case 404:
        return ProjectNotFoundError();
      default:
        return api::httpResponseError(response.error());
    }
  }
  // Reports what the service returned, not what was asked for; the new bucket's id is known only
  // from this answer.
  const api::Bucket& bucket = response->Payload;
  if (ctx.json) PrintJson(ctx, JsonObject().Record("bucket", bucket));
  ctx.Print("Created bucket: " + OneLine(bucket.Name.value_or("")) + " (" + OneLine(bucket.ID) +
            ")\n");
  return {};
}

Error bucketsCommandInfo(RunContext& ctx, const NoOptions& /*options*/, const Args& args) {
  const api::NimbaraCli& client = ctx.Client();
  api::GetBucketEnvParams request;
  request.WithEnvironmentid(ctx.environmentID).WithBucketid(args.at(0));
  auto response = client.Buckets.GetBucketEnv(request);
  if (!response) return api::httpResponseError(response.error());
  const api::Bucket& b = response->Payload;
  // The JSON form is the bare bucket record, not wrapped under a "bucket" key as in create, and it
  // replaces the text block below.
  if (ctx.json) {
    PrintJson(ctx, api::FormatJsonString(b));
    return {};
  }
  // Both the attributes and the flag inside them may be absent, and either absence shows as false.
  // The check on Attributes must come first, since the right side dereferences it.
  const bool promote_only = b.Attributes && b.Attributes->PromoteOnly.value_or(false);
  // The seven %s and the seven arguments must stay in the same order. Each OneLine result is a
  // temporary that lives until the end of this call, so its c_str() must not be stored in a
  // variable beforehand.
  ctx.Printf(
      "\nBucket Info:\n"
      "  Id: %s\n"
      "  Name: %s\n"
      "  Project: %s\n"
      "  Environment ID: %s\n"
      "  Description: %s\n"
      "  Promote Only: %s\n"
      "  Private: %s\n"
      "\n",
      OneLine(b.ID).c_str(), OneLine(b.Name.value_or("")).c_str(), OneLine(b.Projectguid).c_str(),
      OneLine(b.EnvironmentID.value_or("")).c_str(), OneLine(b.Description.value_or("")).c_str(),
      promote_only ? "true" : "false", b.Private ? "true" : "false");
  return {};
}

Error bucketsCommandDelete(RunContext& ctx, const NoOptions& /*options*/, const Args& args) {
  const api::NimbaraCli& client = ctx.Client();
  const std::string& bucket = args.at(0);
  // Asked before the request is built, so declining sends nothing and counts as success.
  if (!Confirm(ctx, "Are you sure you want to delete bucket (" + OneLine(bucket) + ")?")) {
    return {};
  }
  api::DeleteBucketEnvParams request;
  request.WithEnvironmentid(ctx.environmentID).WithBucketid(bucket);
  auto response = client.Buckets.DeleteBucketEnv(request);
  if (!response) return api::httpResponseError(response.error());
  // The id comes from the argument, as nothing is read from the answer to the delete.
  if (ctx.json) PrintJson(ctx, JsonObject().String("bucket_id", bucket).Bool("deleted", true));
  ctx.Println("The bucket was successfully deleted.");
  return {};
}

namespace {

/// Whether the bucket has a permission record for `action` on its own resource.
Result<bool> permissionExists(const api::NimbaraCli& client, const std::string& environment,
                              const std::string& bucket, const std::string& action) {
  api::GetAllByBucketEnvParams request;
  request.WithEnvironmentid(environment).WithBucketid(bucket);
  auto response = client.Permissions.GetAllByBucketEnv(request);
  // A failed lookup is returned as an error and not as false, because false would make the caller
  // create a record.
  if (!response) return api::httpResponseError(response.error());
  const std::string resource = "bucket/" + bucket;
  for (const api::Permission& p : response->Payload) {
    // Both fields must match exactly. For bucket b1 and action "write", a record on "bucket/b1/x",
    // one with the action "Write" and one without an action are all passed over.
    if (p.Resource == resource && p.Action == action) return true;
  }
  return false;
}

/// Sends `action` and `permission` for the bucket through `send` (a create
/// or an update of its record).
template <class Body, class Params, class Send>
Error SendPermission(const api::NimbaraCli& client, const std::string& environment,
                     const std::string& bucket, const std::string& action,
                     const std::string& permission, Send send) {
  // Body and Params appear in no function parameter, so callers must name them, while Send is
  // deduced. A Body type needs Action and Permission fields, and a Params type needs the three
  // With... setters used below.
  Body body;
  body.Action = action;
  body.Permission = permission;
  Params request;
  request.WithEnvironmentid(environment).WithBucketid(bucket).WithPermission(std::move(body));
  auto response = send(client, request);
  if (!response) return api::httpResponseError(response.error());
  return {};
}

/// Updates the bucket's record for `action` when it exists, creates it otherwise.
Error setPermission(const api::NimbaraCli& client, const std::string& environment,
                    const std::string& bucket, bool exists, const std::string& action,
                    const std::string& permission) {
  // Relies on the caller's lookup and does not repeat it, so `exists` must come from
  // permissionExists for the same bucket and action.
  if (exists) {
    return SendPermission<api::PermissionUpdate, api::UpdatePermissionByBucketEnvParams>(
        client, environment, bucket, action, permission, [](auto& client, auto& request) {
          return client.Permissions.UpdatePermissionByBucketEnv(request);
        });
  }
  return SendPermission<api::PermissionCreate, api::CreatePermissionByBucketEnvParams>(
      client, environment, bucket, action, permission, [](auto& client, auto& request) {
        return client.Permissions.CreatePermissionByBucketEnv(request);
      });
}

}  // namespace

// Runs in three steps: the question, a lookup of the bucket's own "write" record, then an update
// or a create. An error in the lookup ends the verb before anything is written.
Error bucketsCommandUpdatePermission(RunContext& ctx, const PermissionsSetOptions& options,
                                     const Args& args) {
  const api::NimbaraCli& client = ctx.Client();
  const std::string& bucket = args.at(0);
  const bool promote_only = options.promote_only;
  const char* state = promote_only ? "true" : "false";
  if (!Confirm(ctx, "Are you sure you want to update permission on bucket (" + OneLine(bucket) +
                        ") to (" + state + ")")) {
    return {};
  }
  auto exists = permissionExists(client, ctx.environmentID, bucket, "write");
  // This tests whether the lookup failed, not its answer. A successful lookup that found no record
  // passes here and is read as *exists below.
  if (!exists) return exists.error();
  // The flag is stored inverted, as a permission to write: promote_only=true sends "deny" and
  // false sends "allow". Turning it off therefore writes a record too and does not delete one.
  if (Error err = setPermission(client, ctx.environmentID, bucket, *exists, "write",
                                promote_only ? "deny" : "allow")) {
    return err;
  }
  if (ctx.json) {
    PrintJson(ctx, JsonObject().String("bucket_id", bucket).Bool("promote_only", promote_only));
  }
  ctx.Printf("Successfully updated promote_only to: %s\n", state);
  return {};
}

void AddBucketsCommands(Command& root) {
  Command& buckets = root.AddCommand(NewCommand("buckets", "Manage buckets for a project"));
  // The group needs only an environment, unlike badges, which needs a bucket: these verbs take the
  // project or bucket id as an argument.
  DeclareNeeds(buckets, Needs::kEnvironment);
  // Declared once on the group because every verb below reads ctx.environmentID and none adds the
  // option itself.
  AddEnvironmentOption(buckets.PersistentFlags());

  // Shared by the verbs whose only option is JSON output; create and set add that option next to
  // their own.
  const BindFunc<NoOptions> json_only = [](OptionSet& f, NoOptions&) { AddJsonOption(f); };
  AddVerb<NoOptions>(buckets, "list [project_guid]", "List buckets for a project",
                     bucketsCommandList, json_only, MinArgs(1));

  AddVerb<BucketsCreateOptions>(
      buckets, "create [project_guid] [name]", "Create bucket for a project", bucketsCommandCreate,
      [](OptionSet& f, BucketsCreateOptions& o) {
        f.String("description", 'd', &o.description, "", "Description of the bucket.");
        AddJsonOption(f);
        // The short form 'p' means private here and promote_only under `permissions set`; the two
        // belong to separate option sets.
        f.Bool("private", 'p', &o.is_private, false,
               "Privacy setting of the bucket. Note that this setting cannot be changed "
               "once the bucket is created (default false)");
      },
      MinArgs(2));

  AddVerb<NoOptions>(buckets, "info [bucket_id]", "Get bucket info", bucketsCommandInfo, json_only,
                     MinArgs(1));

  AddVerb<NoOptions>(buckets, "delete [bucket_id]", "Delete bucket", bucketsCommandDelete,
                     json_only, MinArgs(1));

  Command& permissions =
      buckets.AddCommand(NewCommand("permissions", "Manage permissions for a bucket"));
  Command& set = AddVerb<PermissionsSetOptions>(
      permissions, "set [bucket_id]", "Set current bucket as promote_only or not",
      bucketsCommandUpdatePermission,
      [](OptionSet& f, PermissionsSetOptions& o) {
        // Required because the default could not be told from an explicit false: leaving the flag
        // out would send "allow" and open the bucket to writes.
        f.Bool("promote_only", 'p', &o.promote_only, false,
               "Do not allow create/update/delete entries in current bucket")
            .MarkRequired();
        AddJsonOption(f);
      },
      MinArgs(1));
  set.long_help =
      "Set current bucket as promote_only or not.\n"
      "\t\t\t\tWhen a bucket is promote_only, cannot create/update/delete entries in it.\n"
      "\t\t\t\tWhen a bucket is normal bucket (promote_only=false), can create/update/delete "
      "entries in it";
}

}  // namespace ork::cmd
