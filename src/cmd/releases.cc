// The `releases` group: create, list, show, annotate and promote releases.
#include "api/errors.h"
#include "cmd/entries.h"
#include "cmd/groups.h"
#include "cmd/json_output.h"
#include "cmd/lister.h"
#include "cmd/promote.h"
#include "cmd/release_create.h"
#include "cmd/release_info.h"
#include "cmd/run_context.h"
#include "cmd/run_state.h"
#include "cmd/runner.h"
#include "cmd/scope.h"
#include "transfer/entry_ops.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

// Filled by the options that AddReleasesCommands binds to these fields; releasesCommandCreate
// reads it once parsing is done.
struct ReleasesCreateOptions {
  std::string notes;            ///< --notes
  std::string metadata;         ///< --metadata, JSON
  // Tells `--metadata ""` from no --metadata at all, since both leave `metadata` empty.
  // newReleaseCreate gets both values.
  bool metadata_given = false;  ///< --metadata was on the command line
  int64_t timeout = 0;          ///< --timeout, seconds; 0: no limit
  std::string badge;            ///< --badge
};

struct ReleasesUpdateOptions {
  std::string notes;  ///< --notes
};

/// The releases of a bucket, one line each.
class ReleaseLister final : public ServiceLister<api::GetReleasesEnvParams, api::Release> {
 public:
  explicit ReleaseLister(const RunContext& ctx)
      : ServiceLister(
            ctx,
            api::GetReleasesEnvParams()
                .WithEnvironmentid(ctx.environmentID)
                .WithBucketid(ctx.bucketId),
            [](auto& client, auto& request) { return client.Releases.GetReleasesEnv(request); }),
        BucketId(ctx.bucketId) {}

  Error Item(api::Release release) override {
    ctx.Println(FormatRelease(release));
    return {};
  }
  void NotFound() override { ctx.Println("No Releases found for current bucket."); }

  // The lister's own copy of the bucket id, used in the header line.
  const std::string BucketId;

 protected:
  void PrintHeader(int64_t /*total*/) override {
    ctx.Print("Releases for current bucket (" + OneLine(BucketId) + "): \n");
  }
};

}  // namespace

Error releasesCommandList(RunContext& ctx, const NoOptions& /*options*/, const Args& /*args*/) {
  ReleaseLister lister(ctx);
  return PaginateOrJson<api::Release>(ctx, lister);
}

// Checks the badge name, lists the bucket's entries, checks them, builds the request and then
// either shows it or sends it. Each step needs the result of the one before, and the first failure
// ends the command with nothing created.
Error releasesCommandCreate(RunContext& ctx, const ReleasesCreateOptions& options,
                            const Args& /*args*/) {
  // Checked ahead of the listing, so a bad badge name fails before the bucket's entries are
  // fetched. An empty name means no badge and skips the check.
  if (!options.badge.empty()) {
    if (Error err = validateBadgeName(options.badge)) return err;
  }
  ctx.Println("Calculating...");
  const transfer::Session session = NewEntrySession(ctx);
  auto entries = transfer::getRemoteEntries(session);
  if (!entries) return entries.error();
  auto complete = CheckReleaseEntries(session, std::move(*entries));
  if (!complete) return complete.error();
  auto body = newReleaseCreate(options.notes, options.metadata, options.metadata_given);
  if (!body) return body.error();
  // The body and the dry run both draw on `complete`, so a dry run shows the same entries that a
  // real run would send.
  body->Entries = ReleaseEntryCreates(*complete);
  // --timeout 0 (the default) lets the request run without a time limit; a
  // non-zero one limits the listing of the new release's entries as well.
  const std::chrono::seconds limit(options.timeout);
  const api::CreateReleaseEnvParams params =
      NewCreateReleaseParams(ctx.environmentID, ctx.bucketId, std::move(*body), limit);
  // The dry run branches off only here, with the finished parameters, so notes and metadata that
  // newReleaseCreate refuses fail a dry run too.
  if (ctx.dry_run) return printReleaseDryRunInfo(ctx, params, *complete);
  return ReleaseCreate(ctx, params, options.badge, limit);
}

Error releasesCommandUpdate(RunContext& ctx, const ReleasesUpdateOptions& options,
                            const Args& args) {
  const api::NimbaraCli& client = ctx.Client();
  api::ReleaseUpdate body;
  body.Notes = options.notes;
  api::UpdateReleaseEnvParams request;
  // args.at(0) relies on the MinArgs(1) given where the verb is added; without an argument it
  // would throw.
  request.WithEnvironmentid(ctx.environmentID)
      .WithBucketid(ctx.bucketId)
      .WithReleaseid(args.at(0))
      .WithRelease(std::move(body));
  auto updated = client.Releases.UpdateReleaseEnv(request);
  if (!updated) return api::httpResponseError(updated.error());
  // Refers into `updated`, which has to stay alive until printReleaseInfo returns.
  const api::Release& release = updated->Payload;
  ctx.Print("\nUpdated release (#" + std::to_string(release.Releasenum) + ") in bucket (" +
            OneLine(ctx.bucketId) + ").\n");
  // These verbs have no --timeout, so zero is passed and the entries listing keeps its default
  // limit.
  return printReleaseInfo(ctx, ctx.environmentID, ctx.bucketId, release, std::chrono::seconds(0));
}

Error releasesCommandInfo(RunContext& ctx, const NoOptions& /*options*/, const Args& args) {
  auto release = getRelease(ctx, args.at(0));
  if (!release) return release.error();
  ctx.Print("\nRelease #" + std::to_string(release->Releasenum) + ":\n");
  return printReleaseInfo(ctx, ctx.environmentID, ctx.bucketId, *release, std::chrono::seconds(0));
}

// The place of this group in NewRootCommand matters. BindSelectionOptions ties the configuration
// keys to the last option of each name in the tree, and with this group added last, the keys
// "bucket" and "environment" follow the two options declared here. A later group with a --bucket
// of its own would take the key over.
void AddReleasesCommands(Command& root) {
  Command& releases = root.AddCommand(NewCommand("releases", "Manage Releases for current bucket"));
  DeclareNeeds(releases, Needs::kBucket);
  // Persistent options belong to the whole group, so the verbs below don't declare --bucket or
  // --environment again.
  AddBucketOption(releases.PersistentFlags());
  AddEnvironmentOption(releases.PersistentFlags());

  // Shared by list and info, whose only option of their own is --json.
  const BindFunc<NoOptions> json_only = [](OptionSet& f, NoOptions&) { AddJsonOption(f); };
  AddVerb<NoOptions>(releases, "list", "List Releases for current bucket", releasesCommandList,
                     json_only);

  AddVerb<ReleasesCreateOptions>(
      releases, "create", "Create Release from latest version of current bucket",
      releasesCommandCreate, [](OptionSet& f, ReleasesCreateOptions& o) {
        AddDryRunOption(f);
        f.String("notes", 'n', &o.notes, "", "Notes associated with the release.");
        // TrackChanged records that the option was given, which its value can't show when that
        // value is empty.
        f.String("metadata", 'm', &o.metadata, "", "JSON metadata associated with this release.")
            .TrackChanged(&o.metadata_given);
        f.Int64("timeout", 't', &o.timeout, 0,
                "Upload timeout in seconds (default is no timeout).");
        f.String("badge", 0, &o.badge, "", "Badge to be assigned to the release");
        AddJsonOption(f);
      });

  AddVerb<ReleasesUpdateOptions>(
      releases, "update [release_id]", "Update an existing Release", releasesCommandUpdate,
      [](OptionSet& f, ReleasesUpdateOptions& o) {
        f.String("notes", 'n', &o.notes, "", "Notes associated with the release.");
        AddJsonOption(f);
      },
      MinArgs(1));

  AddVerb<NoOptions>(releases, "info [release_id]", "Get Release info for specific release",
                     releasesCommandInfo, json_only, MinArgs(1));

  AddPromoteCommands(releases);
}

}  // namespace ork::cmd
