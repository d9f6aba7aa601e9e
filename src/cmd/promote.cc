/*
 * Starts the promotion of a release into another bucket and follows it by polling until it ends or
 * a time limit passes. Both verbs end in getPromoteStatus: one with the id that its start request
 * returned, the other with the id from the command line. A completed promotion goes on to
 * PrintPromotedRelease, which reads the new release from the environment and bucket named in the
 * promotion record, not from those of the context.
 */
#include "cmd/promote.h"

#include <thread>

#include "api/errors.h"
#include "cmd/json_output.h"
#include "cmd/release_info.h"
#include "cmd/run_state.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

// Shared by both verbs. The 60 in this text has to agree with the default given to each timeout
// option in AddPromoteCommands.
constexpr const char* kPromoteTimeoutHelp =
    "Promote timeout in seconds (default is 60 seconds timeout).";
// Slept before each poll except the first. The limit is tested before the sleep, so following can
// outlast it by about one interval and one request.
constexpr std::chrono::seconds kPollInterval{1};
/// Pads "Promotion finished." over the longest progress line.
constexpr const char* kFinishedPadding = "                                  ";

/// The promoted release, read in the target bucket, and its details; a
/// non-zero `entries_limit` limits the listing of its entries.
Error PrintPromotedRelease(const RunContext& ctx, const api::Promotion& promotion,
                           std::chrono::seconds entries_limit) {
  // The id is optional in the record and is dereferenced for the request below, so a missing one
  // and an empty one both stop here.
  if (!promotion.ToReleaseID || promotion.ToReleaseID->empty()) {
    return Error::New(
        "Error! The promotion is complete but the service did not name the "
        "promoted release.");
  }
  const api::NimbaraCli& client = ctx.Client();
  api::GetReleaseEnvParams request;
  request.WithEnvironmentid(promotion.ToEnvironmentID)
      .WithBucketid(promotion.ToBucketID)
      .WithReleaseid(*promotion.ToReleaseID);
  auto release = client.Releases.GetReleaseEnv(request);
  // The operation's own text, kept to one line: it carries the service's body.
  if (!release) return Error::New(OneLine(release.error().Text()));
  // The promotion's members are handed over as text to go with the release. Here timed_out is
  // false, while the object written when the limit is reached has true.
  if (ctx.json) {
    return PrintReleaseJson(
        ctx, promotion.ToEnvironmentID, promotion.ToBucketID, release->Payload, entries_limit,
        JsonObject().Bool("timed_out", false).Record("promotion", promotion).members());
  }
  ctx.Print(std::string("\rPromotion finished.") + kFinishedPadding + "\nRelease Info:\n");
  return printReleaseInfo(ctx, promotion.ToEnvironmentID, promotion.ToBucketID, release->Payload,
                          entries_limit);
}

/// Polls the promotion `promotion_id` of the context's bucket once a second
/// while less than `limit` has passed since the start (a limit of 0 or less
/// asks nothing): progress lines while it runs, the promoted release's
/// details once it is complete (its entries listed within `limit`), the
/// time-out text when the limit is reached. A promotion that failed or that
/// the service does not know is the error.
Error getPromoteStatus(const RunContext& ctx, const std::string& promotion_id,
                       std::chrono::seconds limit) {
  // Equal widths let a shorter mark cover a longer one. Attempts 0, 1 and 2 show one, two and
  // three dots, and attempt 3 starts again with one.
  static constexpr const char* kMarks[] = {".  ", ".. ", "..."};
  const api::NimbaraCli& client = ctx.Client();
  api::GetPromotionEnvParams request;
  request.WithEnvironmentid(ctx.environmentID)
      .WithBucketid(ctx.bucketId)
      .WithPromotionid(promotion_id);
  // A steady clock keeps the limit independent of changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  // Kept outside the loop because each response ends with its pass. It stays empty when the limit
  // allows no poll.
  std::optional<api::Promotion> last;  // what the last poll said
  // With a limit of 2 seconds and instant replies, polls happen at about 0, 1 and 2 seconds, and
  // the next test ends the loop.
  for (int64_t attempt = 0; std::chrono::steady_clock::now() - start < limit; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kPollInterval);
    auto response = client.Buckets.GetPromotionEnv(request);
    // One failed poll ends the following; there is no retry.
    if (!response) return api::httpResponseError(response.error());
    const api::Promotion& promotion = response->Payload;
    last = promotion;
    // A missing status becomes the empty string, which matches no branch below, so it is polled
    // again.
    const std::string state = promotion.PromotionStatus.value_or("");
    if (state == "InProgress") {
      ctx.Print(std::string("\rPromotion in progress ") + kMarks[attempt % 3] + "\n");
    } else if (state == "Complete") {
      // The full limit is passed on, not what is left of it: with 60 seconds and completion after
      // 50, the entry listing still gets 60.
      return PrintPromotedRelease(ctx, promotion, limit);
    } else if (state == "Failed") {
      return Error::New("Promotion failed. Error: " +
                        OneLine(promotion.Error.value_or("error not recorded in API")));
    } else if (state == "NotFound") {
      return Error::New("Promotion status not found.");
    }
    // Any other state: still running, polled again without output.
  }
  // The id is written in each case, so a script can resume with it; the promotion record is there
  // only if a poll was answered.
  if (ctx.json) {
    JsonObject timed_out;
    timed_out.Bool("timed_out", true).String("promotion_id", promotion_id);
    if (last) timed_out.Record("promotion", *last);
    PrintJson(ctx, timed_out);
  }
  ctx.Print(
      "\nTime out waiting for promotion to finish. Please check back with \"promotions status\" "
      "command later");
  // Reaching the limit is no error, because the promotion may still finish in the service.
  return {};
}

}  // namespace

Error releasesCommandPromote(RunContext& ctx, const ReleasesPromoteOptions& options,
                             const Args& args) {
  // Relies on the MinArgs(1) given when the verb is added.
  const std::string& release_id = args.at(0);
  // Tested before the confirmation, so the user is not asked about a command that cannot run.
  if (options.target_bucket.empty()) {
    return Error::New(
        "Error: required flag(s) 'target_bucket' not set. Use --target_bucket to provide target "
        "bucket.");
  }
  // A declined confirmation counts as success, and nothing has been sent by then.
  if (!Confirm(ctx, "Are you sure you want to promote release (" + OneLine(release_id) +
                        ") to bucket (" + OneLine(options.target_bucket) + ")?")) {
    return {};
  }
  api::Promotebucket body;
  body.FromRelease = release_id;
  body.ToBucket = options.target_bucket;
  body.ToEnvironment =
      options.target_environment.empty() ? ctx.environmentID : options.target_environment;
  // The flag is tested instead of the text, so --notes "" sends empty notes, while leaving the
  // option out leaves the field unset.
  if (options.notes_given) body.Notes = options.notes;
  const api::NimbaraCli& client = ctx.Client();
  api::PromoteBucketAsyncEnvParams request;
  // The request is addressed to the source environment and bucket; the target is named only in the
  // body.
  request.WithEnvironmentid(ctx.environmentID)
      .WithBucketid(ctx.bucketId)
      .WithBucket(std::move(body));
  auto started = client.Buckets.PromoteBucketAsyncEnv(request);
  if (!started) return api::httpResponseError(started.error());
  const std::string& promotion_id = started->Payload.PromotionID;
  // Printed before the first poll, so the user has the id even if following it fails or times out.
  ctx.Print("Promotion ID: " + OneLine(promotion_id) + "\n");
  return getPromoteStatus(ctx, promotion_id, std::chrono::seconds(options.timeout));
}

Error releasesCommandPromoteStatus(RunContext& ctx, const PromotionsStatusOptions& options,
                                   const Args& args) {
  // The id is looked up under the context's environment and bucket, the pair the promote verb also
  // uses to start and follow a promotion.
  return getPromoteStatus(ctx, args.at(0), std::chrono::seconds(options.timeout));
}

void AddPromoteCommands(Command& releases) {
  AddVerb<ReleasesPromoteOptions>(
      releases, "promote [release_id]", "Promote release to another bucket", releasesCommandPromote,
      [](OptionSet& f, ReleasesPromoteOptions& o) {
        // The default is empty so that the verb can recognise a missing option and refuse it with
        // its own message.
        f.String("target_bucket", 0, &o.target_bucket, "",
                 "REQUIRED: bucket to promote the specified release to.");
        f.String("target_environment", 0, &o.target_environment, "",
                 "Environment to promote the specified release to (if unset, the "
                 "environment of the source release will be used).");
        f.String("notes", 'n', &o.notes, "",
                 "Notes to associate with the promoted release (if unset, the notes from "
                 "the source release will be used).")
            .TrackChanged(&o.notes_given);
        f.Int64("timeout", 't', &o.timeout, 60, kPromoteTimeoutHelp);
        AddJsonOption(f);
      },
      MinArgs(1));

  Command& promotions = releases.AddCommand(NewCommand("promotions", "manage promotions"));
  AddVerb<PromotionsStatusOptions>(
      promotions, "status [promotion_id]", "Check promotion status", releasesCommandPromoteStatus,
      [](OptionSet& f, PromotionsStatusOptions& o) {
        f.Int64("timeout", 't', &o.timeout, 60, kPromoteTimeoutHelp);
        AddJsonOption(f);
      },
      MinArgs(1));
}

}  // namespace ork::cmd
