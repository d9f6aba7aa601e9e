// Creating a release of a bucket: the pieces that `releases create` and
// `entries sync --release` share, so both send, print and badge a release
// the same way.
//
//   auto body = newReleaseCreate(o.notes, o.metadata, o.metadata_given);
//   body->Entries = ReleaseEntryCreates(entries);             // entry + version ids
//   auto params = NewCreateReleaseParams(ctx.environmentID, ctx.bucketId, *body, limit);
//   if (ctx.dry_run) return printReleaseDryRunInfo(ctx, params, entries);
//   Error err = ReleaseCreate(ctx, params, o.badge, entries_limit);
//   if (err.As<BadgeAddError>()) { /* the release exists; only the badge failed */ }
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "cmd/badges.h"
#include "cmd/release_info.h"
#include "cmd/run_context.h"
#include "transfer/entry_ops.h"
#include "util/error.h"

namespace ork::cmd {

/// The release was created and printed, but the badge could not be
/// assigned to it (the cause, framed as the badge's failure).
class BadgeAddError final : public ErrorValue {
 public:
  explicit BadgeAddError(ork::Error cause) : cause_(std::move(cause)) {}
  std::string Error() const override { return "Error adding badge! " + cause_.Text(); }
  const ork::Error* Unwrap() const override { return &cause_; }

 private:
  ork::Error cause_;
};

/// The release-creation body without entries: the notes always (empty when
/// none were given); the metadata only when `metadata_given` (its option was
/// on the command line), parsed like entry metadata (parseMetadata).
Result<api::ReleaseCreate> newReleaseCreate(const std::string& notes, const std::string& metadata,
                                            bool metadata_given);

/// One element per entry, in order: its entry id and current version id.
std::vector<api::ReleaseentryCreate> ReleaseEntryCreates(const std::vector<api::Entry>& entries);

/// The create request for `environment`/`bucket` with `body` and the time
/// limit (zero: no limit).
api::CreateReleaseEnvParams NewCreateReleaseParams(const std::string& environment,
                                                   const std::string& bucket,
                                                   api::ReleaseCreate body,
                                                   std::chrono::seconds limit);

/// The complete entries of `entries`, in order. Any other entry makes the
/// whole check fail with the detailed error of code 11 (status 400), one
/// detail per incomplete entry, saying (after reading its upload state)
/// whether the state could not be read, or the size or the hash differs.
Result<std::vector<api::Entry>> CheckReleaseEntries(const transfer::Session& session,
                                                    std::vector<api::Entry> entries);

/// What ReleaseCreate made: the release once created, the badge once
/// assigned.
struct ReleaseMade {
  std::optional<api::Release> release;
  std::optional<api::Badge> badge;
};

/// Sends the create request, prints that the release was created and its
/// details, then assigns `badge` when it is not empty. A failed create
/// comes back with the service's details for its incomplete-upload refusal
/// (400, code 11), otherwise translated; a failed listing of the new release's entries as it is (no
/// badge is assigned then); a failed badge assignment as a BadgeAddError (the release exists).
/// `entries_limit` is the time limit of that listing (see printReleaseInfo).
/// Under --json it writes {"dry_run":false,"release":R,"entries":[...],
/// "badge":B} instead, unless `made` is given: then the caller reports what
/// was made (filled in `*made`) in its own object and nothing is listed.
Error ReleaseCreate(const RunContext& ctx, const api::CreateReleaseEnvParams& params,
                    const std::string& badge, std::chrono::seconds entries_limit,
                    ReleaseMade* made = nullptr);

/// What the release would be: the bucket, notes, metadata and the entries
/// (paged like a listing; nothing for none), then an empty line. Sends
/// nothing. Under --json: {"dry_run":true,"bucket_id":B,"release":<the
/// request's body>,"entries":[<the entries>]}.
Error printReleaseDryRunInfo(const RunContext& ctx, const api::CreateReleaseEnvParams& params,
                             const std::vector<api::Entry>& entries);

}  // namespace ork::cmd
