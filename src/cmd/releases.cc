// The `releases` group: create, list, show, annotate and promote releases.
#include "api/errors.h"
#include "cmd/entries.h"
#include "cmd/lister.h"
#include "cmd/promote.h"
#include "cmd/release_create.h"
#include "cmd/release_info.h"
#include "cmd/root.h"
#include "cmd/scope.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

struct ReleasesCreateOptions {
  std::string notes;
  std::string metadata;
  int64_t timeout = 0;
  std::string badge;
};
ReleasesCreateOptions create_options;

struct ReleasesUpdateOptions {
  std::string notes;
};
ReleasesUpdateOptions update_options;

/// The releases of a bucket, one line each.
class ReleaseLister final : public ServiceLister<api::GetReleasesEnvParams, api::Release> {
 public:
  ReleaseLister(const RunContext& ctx, const std::string& environmentID,
                const std::string& bucketId)
      : ServiceLister(
            ctx,
            api::GetReleasesEnvParams().WithEnvironmentid(environmentID).WithBucketid(bucketId),
            [](auto& client, auto& request) { return client.Releases.GetReleasesEnv(request); }),
        BucketId(bucketId) {}

  Error Item(api::Release release) override {
    Ctx.Println(FormatRelease(release));
    return {};
  }
  void NotFound() override { Ctx.Println("No Releases found for current bucket."); }

  const std::string BucketId;

 protected:
  void PrintHeader(int64_t /*total*/) override {
    Ctx.Print("Releases for current bucket (" + OneLine(BucketId) + "): \n");
  }
};

}  // namespace

/// Pre-run of every `releases` command.
Error releasesPreRun(Command& cmd, const Args& args) {
  if (Error err = rootCommandPreRun(cmd, args)) return err;
  return validateBucketAndEnvironment(cmd);
}

Error releasesCommandList(Command& cmd, const Args& /*args*/) {
  const RunContext ctx = CurrentContext(cmd);
  ReleaseLister lister(ctx, environmentID, bucketId);
  return Paginate(lister, interactive);
}

Error releasesCommandCreate(Command& cmd, const Args& /*args*/) {
  auto timeout = GetTimeout(cmd);
  if (!timeout) return timeout.error();
  if (!create_options.badge.empty()) {
    if (Error err = validateBadgeName(create_options.badge)) return err;
  }
  cmd.Println("Calculating...");
  auto client = RequireClient(cli);
  if (!client) return client.error();
  const transfer::Session session = NewEntrySession(cmd);
  auto entries = transfer::getRemoteEntries(session);
  if (!entries) return entries.error();
  auto complete = CheckReleaseEntries(session, std::move(*entries));
  if (!complete) return complete.error();
  auto body = newReleaseCreate(cmd, "metadata", "notes");
  if (!body) return body.error();
  body->Entries = ReleaseEntryCreates(*complete);
  // --timeout 0 (the default) lets the request run without a time limit.
  const std::chrono::seconds limit = HasTimeout(cmd) ? *timeout : std::chrono::seconds(0);
  const api::CreateReleaseEnvParams params =
      NewCreateReleaseParams(environmentID, bucketId, std::move(*body), limit);
  if (dryRun) return printReleaseDryRunInfo(cmd, params, *complete);
  return ReleaseCreate(cmd, params, create_options.badge);
}

Error releasesCommandUpdate(Command& cmd, const Args& args) {
  auto client = RequireClient(cli);
  if (!client) return client.error();
  api::ReleaseUpdate body;
  body.Notes = update_options.notes;
  api::UpdateReleaseEnvParams request;
  request.WithEnvironmentid(environmentID)
      .WithBucketid(bucketId)
      .WithReleaseid(args.at(0))
      .WithRelease(std::move(body));
  auto updated = (*client)->Releases.UpdateReleaseEnv(request);
  if (!updated) return api::httpResponseError(updated.error());
  const api::Release& release = updated->Payload;
  cmd.Print("\nUpdated release (#" + std::to_string(release.Releasenum) + ") in bucket (" +
            OneLine(bucketId) + ").\n");
  return printReleaseInfo(cmd, environmentID, bucketId, release);
}

Error releasesCommandInfo(Command& cmd, const Args& args) {
  auto release = getRelease(environmentID, bucketId, args.at(0));
  if (!release) return release.error();
  cmd.Print("\nRelease #" + std::to_string(release->Releasenum) + ":\n");
  return printReleaseInfo(cmd, environmentID, bucketId, *release);
}

void AddReleasesCommands(Command& root) {
  Command& releases = root.AddCommand(NewCommand("releases", "Manage Releases for current bucket"));
  releases.persistent_pre_run = releasesPreRun;
  AddBucketOption(releases.PersistentFlags());
  AddEnvironmentOption(releases.PersistentFlags());

  AddVerb(releases, "list", "List Releases for current bucket", releasesCommandList);

  Command& create =
      AddVerb(releases, "create", "Create Release from latest version of current bucket",
              releasesCommandCreate);
  AddDryRunOption(create.Flags());
  create.Flags().String("notes", 'n', &create_options.notes, "",
                        "Notes associated with the release.");
  create.Flags().String("metadata", 'm', &create_options.metadata, "",
                        "JSON metadata associated with this release.");
  create.Flags().Int64("timeout", 't', &create_options.timeout, 0,
                       "Upload timeout in seconds (default is no timeout).");
  create.Flags().String("badge", 0, &create_options.badge, "",
                        "Badge to be assigned to the release");

  Command& update = AddVerb(releases, "update [release_id]", "Update an existing Release",
                            releasesCommandUpdate, MinArgs(1));
  update.Flags().String("notes", 'n', &update_options.notes, "",
                        "Notes associated with the release.");

  AddVerb(releases, "info [release_id]", "Get Release info for specific release",
          releasesCommandInfo, MinArgs(1));

  AddPromoteCommands(releases);
}

}  // namespace ork::cmd
