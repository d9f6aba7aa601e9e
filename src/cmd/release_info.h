// Reading one release and showing it: the one-line form (release lists and
// the badge questions) and the detailed form (the release queries, release
// creation and promotion), with its entries.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "cmd/run_context.h"
#include "util/error.h"

namespace ork::cmd {

/// One release of the context's bucket (default time limit); a failure
/// comes back as the user message.
Result<api::Release> getRelease(const RunContext& ctx, const std::string& release_id);

/// "  <created>  #<num> (<id>)  <badges> <notes>" (no newline); notes longer
/// than 50 bytes are cut and end in "...".
std::string FormatRelease(const api::Release& release);

/// The badge names joined by "," (no space); empty for no badges.
std::string formatBadges(const std::optional<std::vector<api::Badge>>& badges);

/// The detailed form: id, created, badges, content size and hash, the
/// promoted-from lines (only when both are known), notes (never cut),
/// metadata, then the release's entries listed in `environment`/`bucket`
/// (paged by 25, " --More-- " in interactive use; a non-zero `entries_limit`
/// is the listing's time limit, zero leaves the default) and an empty line.
/// A failed listing is returned at once, without the empty line.
Error printReleaseInfo(const RunContext& ctx, const std::string& environment,
                       const std::string& bucket, const api::Release& release,
                       std::chrono::seconds entries_limit);

/// Under --json, the detailed form as one object:
/// {<lead's members>,"release":R,"entries":[...]<tail>} with the entries
/// streamed as their pages arrive (listed like printReleaseInfo's). `tail`,
/// when given, is asked once the entries are written, for members to add
/// (each starting with ","); its error ends the object without them and is
/// returned. A failed listing leaves the object open.
Error PrintReleaseJson(const RunContext& ctx, const std::string& environment,
                       const std::string& bucket, const api::Release& release,
                       std::chrono::seconds entries_limit, const std::string& lead = "",
                       const std::function<Result<std::string>()>& tail = nullptr);

/// The entry lines of a release, listed or to be created: "  Entries:" as
/// their header and one "  - <path>  (version: <id>)" line per entry.
void PrintReleaseEntriesHeader(const RunContext& ctx);
void PrintReleaseEntryLine(const RunContext& ctx, std::string_view path, std::string_view version);

}  // namespace ork::cmd
