// Resolving the scope of a command: the run's client, and the bucket and
// environment (or project) that the command works on. The runner
// (cmd/runner.h) calls into here after the root's set-up, by what the
// group needs.
#pragma once

#include <string>

#include "shell/command.h"
#include "util/error.h"

namespace ork::cmd {

/// Groups `entries`, `releases`, `badges`: logs in (`cli`), then fills
/// `bucketId` from the option or the "bucket" setting (else fails with the
/// required-bucket message), then `environmentID` from the option, the
/// "environment" setting, or the bucket's own environment (announced).
Error validateBucketAndEnvironment(shell::Command& cmd);

/// Group `buckets`: `environmentID` from the option or the "environment"
/// setting (else the lower-case required-environment message), then logs in.
Error ResolveBucketsScope();

/// Group `environments`: `projectID` from the option only (else the
/// required-project message), then logs in.
Error ResolveEnvironmentsScope();

}  // namespace ork::cmd
