// What a command group needs before its verbs run, and the one runner that
// provides it: the root's set-up (retry mode, output writer, update check),
// then the login and the scope the group declared, each done once.
//
//   DeclareNeeds(entries, Needs::kBucket);
//
// A verb of a group that needs a client finds it in its run context
// (RunContext::Client), never missing.
#pragma once

#include "cmd/run_state.h"

namespace ork::cmd {

enum class Needs {
  kNoSetup,      ///< nothing at all, not even the output writer (completion scripts)
  kNothing,      ///< the root's set-up only; verbs that log in do it themselves
  kProject,      ///< --project (else the required-project message), then the login
  kEnvironment,  ///< --environment or the setting (else its message), then the login
  kBucket,       ///< the login, --bucket or the setting, then the environment: the
                 ///< option, the setting or the bucket's own (validateBucketAndEnvironment)
};

/// Makes `needs` the set-up of every command of `group`.
void DeclareNeeds(Command& group, Needs needs);

/// The root's set-up: the retry mode, then the command's output writer (a
/// discarding one under --quiet, unless --json asks for the result; a
/// SyncWriter over standard output when the command would print to standard
/// output itself) and the update check (not under --quiet).
Error rootCommandPreRun(Command& cmd, const Args& args);

}  // namespace ork::cmd
