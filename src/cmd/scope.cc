/*
 * Settles the client and the ids a command works on, leaving them in the run state that
 * CurrentContext copies. Each entry point returns at its first error. The bucket scope logs in
 * first, since finding the environment may take a request; the other two check their id first, so
 * a missing id fails without a login.
 */
#include "cmd/scope.h"

#include <memory>

#include "api/errors.h"
#include "cmd/login.h"
#include "cmd/run_context.h"
#include "cmd/run_state.h"
#include "config/registry.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

Error LogIn() {
  auto client = GetClientWithSavedLogin(apikey);
  if (!client) return client.error();
  // Assigned only after a successful login, so a failure leaves `cli` as it was.
  cli = std::make_shared<api::NimbaraCli>(std::move(*client));
  return {};
}

// The option's value when given, else the setting's when it is not empty.
bool FillFromSettings(std::string& value, const char* key) {
  // Empty means not given: an option passed with an empty value falls back to the setting just
  // like one left out.
  if (!value.empty()) return true;
  if (!config::IsSet(key)) return false;
  value = config::GetString(key);
  return true;
}

/// The environment that `bucket` belongs to (one GetBucket request), stored
/// in `environmentID` and announced on the command's output.
Result<std::string> getEnvironmentForBucket(shell::Command& cmd, const std::string& bucket) {
  // Uses `cli` without a null check, so LogIn must have succeeded before this is called.
  api::GetBucketParams request;
  request.WithBucketid(bucket);
  auto response = cli->Buckets.GetBucket(request);
  if (!response) return api::httpResponseError(response.error());
  environmentID = response->Payload.EnvironmentID.value_or("");
  cmd.Printf(
      "No environment specified, using default environment '%s'. Use --environment to provide "
      "environment, or run 'config set environment' to set current environment.\n",
      OneLine(environmentID).c_str());
  return environmentID;
}

}  // namespace

Error validateBucketAndEnvironment(shell::Command& cmd) {
  if (Error err = LogIn()) return err;
  if (!FillFromSettings(bucketId, "bucket")) {
    return Error::New(
        "Error: required flag(s) 'bucket' not set. Use --bucket to provide bucket, or run "
        "'config set bucket' to set current bucket first.");
  }
  // Comes after the bucket is settled because the fallback looks up the environment by `bucketId`.
  if (!FillFromSettings(environmentID, "environment")) {
    auto env = getEnvironmentForBucket(cmd, bucketId);
    if (!env) return env.error();
  }
  return {};
}

Error ResolveBucketsScope() {
  if (!FillFromSettings(environmentID, "environment")) {
    return Error::New(
        "error: required flag(s) 'environment' not set. Use --environment to provide "
        "environment, or run 'config set environment' to set current environment first");
  }
  return LogIn();
}

Error ResolveEnvironmentsScope() {
  if (projectID.empty()) {
    return Error::New(
        "error: required flag(s) 'project' not set. Use --project to provide project");
  }
  return LogIn();
}

}  // namespace ork::cmd
