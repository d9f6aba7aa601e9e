// The `config` group: show, clear and set the local settings.
#include <cctype>
#include <string_view>

#include "api/errors.h"
#include "cmd/login.h"
#include "cmd/root.h"
#include "config/registry.h"

namespace ork::cmd {

Error configCommandShow(Command& cmd, const Args& /*args*/) {
  auto settings = config::AllSettings();
  if (settings.empty()) {
    cmd.Println("No local config options found.");
    return Error();
  }
  std::string text = "Current local config:\n";
  for (const auto& [key, value] : settings) text += "  " + key + ":  " + value + "\n";
  cmd.Print(text);
  return Error();
}

Error configCommandClear(Command& cmd, const Args& /*args*/) {
  config::ClearSettings();
  cmd.Println("Local config cleared!");
  return Error();
}

namespace {

// Whether `text` has one of the usual UUID forms: 36 characters with
// hyphens, the same in braces or behind "urn:uuid:", or 32 hexadecimal
// digits; letters in either case.
bool readsAsUuid(std::string_view text) {
  auto urn_prefix = [](std::string_view t) {
    constexpr std::string_view kPrefix = "urn:uuid:";
    for (size_t i = 0; i < kPrefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(t[i])) != kPrefix[i]) return false;
    }
    return true;
  };
  if (text.size() == 45 && urn_prefix(text)) {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36 && text.size() != 32) return false;
  bool hyphens = text.size() == 36;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphen_here = hyphens && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_here ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

// Makes the run's client from --apikey or the saved key.
Error useSavedLogin() {
  auto client = GetClientWithSavedLogin(apikey);
  if (!client) return client.error();
  cli = std::make_shared<api::NimbaraCli>(std::move(*client));
  return Error();
}

}  // namespace

Error configCommandSetEnvironment(Command& cmd, const Args& args) {
  // The project comes from the option only, never from the configuration.
  if (projectID.empty()) {
    return Error::New(
        "error: required flag(s) 'project' not set. Use --project to provide project");
  }
  if (!readsAsUuid(projectID)) return api::MakeDetailedError(1, {"invalid project " + projectID});
  if (Error err = useSavedLogin()) return err;
  const std::string& environment_id = args.at(0);
  if (!readsAsUuid(environment_id)) {
    return api::MakeDetailedError(1, {"invalid environment_id " + environment_id});
  }

  api::GetEnvironmentParams params;
  params.WithProjectguid(projectID).WithEnvironmentid(environment_id);
  auto environment = cli->Environments.GetEnvironment(params);
  if (!environment) return api::httpResponseError(environment.error(), false);
  const api::Environment& e = environment->Payload;

  // The current bucket stays only when it belongs to the new environment.
  bool drop_bucket = false;
  if (std::string bucket = config::GetString("bucket"); !bucket.empty()) {
    api::GetBucketEnvParams lookup;
    lookup.WithEnvironmentid(e.ID).WithBucketid(bucket);
    if (auto found = cli->Buckets.GetBucketEnv(lookup); !found) {
      if (api::GetErrorStatusCode(found.error()) != 404) return found.error();
      drop_bucket = true;
    }
  }

  if (drop_bucket) config::Set("bucket", "");
  config::Set("environment", e.ID);
  config::Set("project", e.ProjectID);
  cmd.Printf("Successfully switched to environment %s.\n", e.ID.c_str());
  cmd.Printf("  Currently active project: %s.\n", e.ProjectID.c_str());
  return Error();
}

Error configCommandSetBucket(Command& cmd, const Args& args) {
  std::string environment = environmentID;
  if (environment.empty()) {
    if (!config::IsSet("environment")) {
      return Error::New(
          "error: required flag(s) 'environment' not set. Use --environment to provide "
          "environment, or run 'config set environment' to set current environment first");
    }
    environment = config::GetString("environment");
  }
  if (Error err = useSavedLogin()) return err;

  api::GetBucketEnvParams params;
  params.WithEnvironmentid(environment).WithBucketid(args.at(0));
  auto bucket = cli->Buckets.GetBucketEnv(params);
  if (!bucket) return api::httpResponseError(bucket.error(), false);
  const api::Bucket& b = bucket->Payload;
  const std::string bucket_environment = b.EnvironmentID.value_or("");

  // The bucket's own environment, as the service reports it.
  config::Set("bucket", b.ID);
  config::Set("environment", bucket_environment);
  config::Set("project", b.Projectguid);
  cmd.Printf("Successfully switched to bucket %s.\n", b.ID.c_str());
  cmd.Printf("  Currently active project: %s.\n", b.Projectguid.c_str());
  cmd.Printf("  Currently active environment: %s.\n", bucket_environment.c_str());
  cmd.Printf("  Currently active bucket: %s (%s).\n", b.ID.c_str(), b.Name.value_or("").c_str());
  return Error();
}

void addConfigCommands(Command& root) {
  Command& group = root.AddCommand(newCommand("config", "Manage local config options"));

  addVerb(group, "show", "Show current local configuration options", configCommandShow);

  addVerb(group, "clear", "Clear all local configuration options", configCommandClear);

  Command& set = group.AddCommand(newCommand("set", "Set local config options"));

  Command& environment = addVerb(set, "environment [environment_id]", "Set environment as current",
                                 configCommandSetEnvironment, MinArgs(1));
  AddProjectOption(environment.Flags());

  Command& bucket = addVerb(set, "bucket [bucket_id]", "Set bucket as current",
                            configCommandSetBucket, MinArgs(1));
  AddEnvironmentOption(bucket.Flags());
}

}  // namespace ork::cmd
