#include "cmd/promote.h"

#include <thread>

#include "api/errors.h"
#include "cmd/release_info.h"
#include "cmd/root.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

struct ReleasesPromoteOptions {
  std::string target_bucket;
  std::string target_environment;
  std::string notes;
  int64_t timeout = 60;
};
ReleasesPromoteOptions promote_options;

struct PromotionsStatusOptions {
  int64_t timeout = 60;
};
PromotionsStatusOptions status_options;

constexpr const char* kPromoteTimeoutHelp =
    "Promote timeout in seconds (default is 60 seconds timeout).";
constexpr std::chrono::seconds kPollInterval{1};
/// Pads "Promotion finished." over the longest progress line.
constexpr const char* kFinishedPadding = "                                  ";

/// The promoted release, read in the target bucket, and its details.
Error PrintPromotedRelease(Command& cmd, const api::Promotion& promotion) {
  if (!promotion.ToReleaseID || promotion.ToReleaseID->empty()) {
    return Error::New(
        "Error! The promotion is complete but the service did not name the "
        "promoted release.");
  }
  auto client = RequireClient(cli);
  if (!client) return client.error();
  api::GetReleaseEnvParams request;
  request.WithEnvironmentid(promotion.ToEnvironmentID)
      .WithBucketid(promotion.ToBucketID)
      .WithReleaseid(*promotion.ToReleaseID);
  auto release = (*client)->Releases.GetReleaseEnv(request);
  // The operation's own text, kept to one line: it carries the service's body.
  if (!release) return Error::New(OneLine(release.error().Text()));
  cmd.Print(std::string("\rPromotion finished.") + kFinishedPadding + "\nRelease Info:\n");
  return printReleaseInfo(cmd, promotion.ToEnvironmentID, promotion.ToBucketID, release->Payload);
}

/// Polls the promotion `promotion_id` of the run's bucket once a second
/// while less than `limit` has passed since the start (a limit of 0 or less
/// asks nothing): progress lines while it runs, the promoted release's
/// details once it is complete, the time-out text when the limit is reached.
/// A promotion that failed or that the service does not know is the error.
Error getPromoteStatus(Command& cmd, const std::string& promotion_id, std::chrono::seconds limit) {
  static constexpr const char* kMarks[] = {".  ", ".. ", "..."};
  auto client = RequireClient(cli);
  if (!client) return client.error();
  api::GetPromotionEnvParams request;
  request.WithEnvironmentid(environmentID).WithBucketid(bucketId).WithPromotionid(promotion_id);
  const auto start = std::chrono::steady_clock::now();
  for (int64_t attempt = 0; std::chrono::steady_clock::now() - start < limit; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kPollInterval);
    auto response = (*client)->Buckets.GetPromotionEnv(request);
    if (!response) return api::httpResponseError(response.error());
    const api::Promotion& promotion = response->Payload;
    const std::string state = promotion.PromotionStatus.value_or("");
    if (state == "InProgress") {
      cmd.Print(std::string("\rPromotion in progress ") + kMarks[attempt % 3] + "\n");
    } else if (state == "Complete") {
      return PrintPromotedRelease(cmd, promotion);
    } else if (state == "Failed") {
      return Error::New("Promotion failed. Error: " +
                        OneLine(promotion.Error.value_or("error not recorded in API")));
    } else if (state == "NotFound") {
      return Error::New("Promotion status not found.");
    }
    // Any other state: still running, polled again without output.
  }
  cmd.Print(
      "\nTime out waiting for promotion to finish. Please check back with \"promotions status\" "
      "command later");
  return {};
}

}  // namespace

Error releasesCommandPromote(Command& cmd, const Args& args) {
  const std::string& release_id = args.at(0);
  if (promote_options.target_bucket.empty()) {
    return Error::New(
        "Error: required flag(s) 'target_bucket' not set. Use --target_bucket to provide target "
        "bucket.");
  }
  auto limit = GetTimeout(cmd);
  if (!limit) return limit.error();
  if (!ConfirmOrCancel(cmd, interactive,
                       "Are you sure you want to promote release (" + OneLine(release_id) +
                           ") to bucket (" + OneLine(promote_options.target_bucket) + ")?")) {
    return {};
  }
  api::Promotebucket body;
  body.FromRelease = release_id;
  body.ToBucket = promote_options.target_bucket;
  body.ToEnvironment = promote_options.target_environment.empty()
                           ? environmentID
                           : promote_options.target_environment;
  if (cmd.FlagChanged("notes")) {
    body.Notes = promote_options.notes;
  }
  auto client = RequireClient(cli);
  if (!client) return client.error();
  api::PromoteBucketAsyncEnvParams request;
  request.WithEnvironmentid(environmentID).WithBucketid(bucketId).WithBucket(std::move(body));
  auto started = (*client)->Buckets.PromoteBucketAsyncEnv(request);
  if (!started) return api::httpResponseError(started.error());
  const std::string& promotion_id = started->Payload.PromotionID;
  cmd.Print("Promotion ID: " + OneLine(promotion_id) + "\n");
  return getPromoteStatus(cmd, promotion_id, *limit);
}

Error releasesCommandPromoteStatus(Command& cmd, const Args& args) {
  auto limit = GetTimeout(cmd);
  if (!limit) return limit.error();
  return getPromoteStatus(cmd, args.at(0), *limit);
}

void AddPromoteCommands(Command& releases) {
  Command& promote = AddVerb(releases, "promote [release_id]", "Promote release to another bucket",
                             releasesCommandPromote, MinArgs(1));
  promote.Flags().String("target_bucket", 0, &promote_options.target_bucket, "",
                         "REQUIRED: bucket to promote the specified release to.");
  promote.Flags().String("target_environment", 0, &promote_options.target_environment, "",
                         "Environment to promote the specified release to (if unset, the "
                         "environment of the source release will be used).");
  promote.Flags().String("notes", 'n', &promote_options.notes, "",
                         "Notes to associate with the promoted release (if unset, the notes from "
                         "the source release will be used).");
  promote.Flags().Int64("timeout", 't', &promote_options.timeout, 60, kPromoteTimeoutHelp);

  Command& promotions = releases.AddCommand(NewCommand("promotions", "manage promotions"));
  Command& status = AddVerb(promotions, "status [promotion_id]", "Check promotion status",
                            releasesCommandPromoteStatus, MinArgs(1));
  status.Flags().Int64("timeout", 't', &status_options.timeout, 60, kPromoteTimeoutHelp);
}

}  // namespace ork::cmd
