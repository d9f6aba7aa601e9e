// Reading one release and printing it in the detailed form: the release
// queries, release creation and promotion all show a release this way.
#pragma once

#include <string>

#include "api/records.h"
#include "cmd/root.h"
#include "util/error.h"

namespace ork::cmd {

/// One release of a bucket (default time limit); a failure comes back as the
/// user message.
Result<api::Release> getRelease(const std::string& environment, const std::string& bucket,
                                const std::string& releaseId);

/// The detailed form: id, created, badges, content size and hash, the
/// promoted-from lines (only when both are known), notes (never cut),
/// metadata, then the release's entries listed in `environment`/`bucket`
/// (paged by 25, " --More-- " in interactive use; the command's non-zero
/// --timeout is the listing's time limit) and an empty line. A failed
/// listing is returned at once, without the empty line.
Error printReleaseInfo(Command& cmd, const std::string& environment, const std::string& bucket,
                       const api::Release& release);

}  // namespace ork::cmd
