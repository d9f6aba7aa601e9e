/*
 * Holds the process-wide run state and binds the shared options to it. Each option helper hands
 * over the address of one global, so the same option declared on several commands writes the same
 * variable.
 */
#include "cmd/run_state.h"

#include <cstdlib>

#include "util/build_info.h"

namespace ork::cmd {

std::string Version = build::kVersion;
bool quiet = false;
bool verbose = false;
bool force = false;
std::string apikey;
bool interactive = true;
std::string bucketId;
std::string environmentID;
std::string projectID;
bool dryRun = false;
bool json_output = false;
// ApplyRetryMode reads this text only when `retry_mode_given` is true; otherwise the environment
// variable or the configuration file replaces it.
std::string retry_mode = "off";
bool retry_mode_given = false;
std::shared_ptr<api::NimbaraCli> cli;
// std::exit runs static destructors and atexit handlers but does not unwind the stack, so locals
// of the callers are not destroyed.
std::function<void(int)> osExit = [](int code) { std::exit(code); };

std::unique_ptr<Command> NewCommand(std::string use, std::string help) {
  return std::make_unique<Command>(std::move(use), help, help);
}

Option& AddBucketOption(OptionSet& set) {
  return set.String("bucket", 'b', &bucketId, "", "REQUIRED: bucket ID");
}

Option& AddEnvironmentOption(OptionSet& set) {
  return set.String("environment", 0, &environmentID, "", "REQUIRED: environment ID");
}

Option& AddProjectOption(OptionSet& set) {
  return set.String("project", 0, &projectID, "", "REQUIRED: project ID");
}

Option& AddDryRunOption(OptionSet& set) {
  return set.Bool("dryrun", 0, &dryRun, false,
                  "Prints the operations that would be performed without actually executing them.");
}

Option& AddJsonOption(OptionSet& set) {
  return set.Bool("json", 0, &json_output, false,
                  "Writes the result as JSON on standard output (see man ork-json).");
}

}  // namespace ork::cmd
