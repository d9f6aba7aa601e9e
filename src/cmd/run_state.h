// The run state every command source works with, and the names it uses.
//
// Command sources in this directory use the framework through the names
// below (`Command`, `Args`, `MinArgs`, ...) and never spell the framework's
// namespace, so that the run's service client can be called `cli` here.
// This is the ground floor of the directory: it includes nothing of it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/client.h"
#include "shell/command.h"
#include "shell/helpers.h"
#include "util/error.h"

namespace ork::cmd {

using ::ork::shell::Args;
using ::ork::shell::ArgsBetween;
using ::ork::shell::Command;
using ::ork::shell::CommandFunc;
using ::ork::shell::ConfirmOrCancel;
using ::ork::shell::GetTimeout;
using ::ork::shell::HasTimeout;
using ::ork::shell::MinArgs;
using ::ork::shell::Option;
using ::ork::shell::OptionSet;

// --- Run state: one value per process, written by option parsing and the
// pre-runs, read by every command. -----------------------------------------

/// The program's version ("0.0.1-local" when the build leaves it empty).
extern std::string Version;
extern bool quiet;                 ///< --quiet / -q
extern bool verbose;               ///< --verbose / -v
extern bool force;                 ///< --force / -f
extern std::string apikey;         ///< --apikey, default $ORK_APIKEY
extern bool interactive;           ///< --interactive / -i, see detectInteractive
extern std::string bucketId;       ///< every --bucket of the tree
extern std::string environmentID;  ///< every --environment of the tree
extern std::string projectID;      ///< every --project of the tree
extern bool dryRun;                ///< every --dryrun of the tree
/// Every --json of the tree: the command writes its result as JSON on
/// standard output instead of its lines (docs/json.md, installed as ork-json(7)).
extern bool json_output;
/// --retry-mode, and whether it was given (else ORK_RETRY_MODE or the file).
extern std::string retry_mode;
extern bool retry_mode_given;
/// Ends the process; replaceable by an embedding caller or a test.
extern std::function<void(int)> osExit;

/// The run's service client, set by the group pre-runs and by the commands
/// that log in (see cmd/login.h); null until then.
extern std::shared_ptr<api::NimbaraCli> cli;

// --- Pieces shared by the command groups -----------------------------------

/// The selection options; each writes its one shared run-state value.
Option& AddBucketOption(OptionSet& set);       // --bucket / -b -> bucketId
Option& AddEnvironmentOption(OptionSet& set);  // --environment -> environmentID
Option& AddProjectOption(OptionSet& set);      // --project -> projectID
Option& AddDryRunOption(OptionSet& set);       // --dryrun -> dryRun
Option& AddJsonOption(OptionSet& set);         // --json -> json_output

/// A command record with equal short and long help.
std::unique_ptr<Command> NewCommand(std::string use, std::string help);

}  // namespace ork::cmd
