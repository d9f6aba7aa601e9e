// The `config` group: show, clear and set the local settings.
#include <cctype>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "api/errors.h"
#include "cmd/groups.h"
#include "cmd/json_output.h"
#include "cmd/login.h"
#include "cmd/run_context.h"
#include "cmd/run_state.h"
#include "config/registry.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {
// Shows, clears and changes the settings kept in the local configuration. The two set handlers
// check their input, look the environment or bucket up at the service, save the ids from its
// answer and then print, so a failed check or lookup leaves the settings as they were. Failed
// writes from clear and from SaveSettings end in the same error, which is declared ahead of its
// definition because clear needs it first. AddConfigCommands ties the handlers to the command
// tree.
Error ConfigNotSaved();
}  // namespace

Error ConfigCommandShow(RunContext& ctx, const NoOptions& /*options*/, const Args& /*args*/) {
  auto settings = config::AllSettings();
  if (ctx.json) {
    JsonObject object;
    for (const auto& [key, value] : settings) object.String(key, value);
    PrintJson(ctx, object);
  }
  if (settings.empty()) {
    ctx.Println("No local config options found.");
    return Error();
  }
  std::string text = "Current local config:\n";
  for (const auto& [key, value] : settings) {
    // Stored text may hold line breaks, so key and value both pass through OneLine to keep one
    // setting on one line.
    text += "  " + OneLine(key) + ":  " + OneLine(value) + "\n";
  }
  ctx.Print(text);
  return Error();
}

Error ConfigCommandClear(RunContext& ctx, const NoOptions& /*options*/, const Args& /*args*/) {
  // A true result means the clearing failed, so success is reported only past this point.
  if (config::ClearSettings()) return ConfigNotSaved();
  if (ctx.json) PrintJson(ctx, JsonObject().Bool("cleared", true));
  ctx.Println("Local config cleared!");
  return Error();
}

namespace {

// The write failure itself is already logged ("Error writing config: ...").
Error ConfigNotSaved() { return Error::New("Error! The local config could not be saved."); }

// Sets each key in order; stops at the first that cannot be saved.
Error SaveSettings(std::initializer_list<std::pair<const char*, std::string>> settings) {
  // Nothing is rolled back: keys ahead of the failing one keep their new values, which makes the
  // order of the list matter to callers.
  for (const auto& [key, value] : settings) {
    if (config::Set(key, value)) return ConfigNotSaved();
  }
  return {};
}

// Whether `text` has one of the usual UUID forms: 36 characters with
// hyphens, the same in braces or behind "urn:uuid:", or 32 hexadecimal
// digits; letters in either case.
bool ReadsAsUuid(std::string_view text) {
  // Reads nine characters without looking at the length, so the size test must come first in the
  // condition below. The cast keeps tolower defined for bytes above 127.
  auto urn_prefix = [](std::string_view t) {
    constexpr std::string_view kPrefix = "urn:uuid:";
    for (size_t i = 0; i < kPrefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(t[i])) != kPrefix[i]) return false;
    }
    return true;
  };
  // The lengths are 9 + 36 = 45 for the urn form and 1 + 36 + 1 = 38 for braces. Bare 32-digit
  // text is therefore not accepted inside either wrapper: in braces it has 34 characters and fails
  // the size test below.
  if (text.size() == 45 && urn_prefix(text)) {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36 && text.size() != 32) return false;
  bool hyphens = text.size() == 36;
  for (size_t i = 0; i < text.size(); ++i) {
    // The hyphens split 36 characters into groups of 8, 4, 4, 4 and 12. In the 32-digit form no
    // position expects one, so a hyphen there fails the hexadecimal test.
    bool hyphen_here = hyphens && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_here ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

// A client for --apikey or the saved key.
Result<api::NimbaraCli> SavedLogin(const RunContext& ctx) {
  return GetClientWithSavedLogin(ctx.apikey);
}

}  // namespace

Error ConfigCommandSetEnvironment(RunContext& ctx, const NoOptions& /*options*/, const Args& args) {
  // The project comes from the option only, never from the configuration.
  const std::string& project = ctx.projectID;
  if (project.empty()) {
    return Error::New(
        "error: required flag(s) 'project' not set. Use --project to provide project");
  }
  if (!ReadsAsUuid(project)) return api::MakeDetailedError(1, {"invalid project " + project});
  auto client = SavedLogin(ctx);
  if (!client) return client.error();
  const std::string& environment_id = args.at(0);
  if (!ReadsAsUuid(environment_id)) {
    return api::MakeDetailedError(1, {"invalid environment_id " + environment_id});
  }

  api::GetEnvironmentParams params;
  params.WithProjectguid(project).WithEnvironmentid(environment_id);
  auto environment = client->Environments.GetEnvironment(params);
  if (!environment) return api::httpResponseError(environment.error(), false);
  const api::Environment& e = environment->Payload;

  // The current bucket stays only when it belongs to the new environment.
  bool drop_bucket = false;
  if (std::string bucket = config::GetString("bucket"); !bucket.empty()) {
    api::GetBucketEnvParams lookup;
    // Uses the id the service returned, since the typed one may be in another accepted form, such
    // as braces.
    lookup.WithEnvironmentid(e.ID).WithBucketid(bucket);
    if (auto found = client->Buckets.GetBucketEnv(lookup); !found) {
      // Only a 404 shows that the bucket is not in this environment. Another failure, say a 500,
      // proves nothing about it, so the command stops before any setting changes.
      if (api::GetErrorStatusCode(found.error()) != 404) return found.error();
      drop_bucket = true;
    }
  }

  // The bucket goes first: if the next save fails, the old environment is left without a bucket,
  // rather than the new one with a bucket that belongs elsewhere.
  if (drop_bucket) {
    if (Error err = SaveSettings({{"bucket", ""}})) return err;
  }
  if (Error err = SaveSettings({{"environment", e.ID}, {"project", e.ProjectID}})) return err;
  if (ctx.json) {
    JsonObject saved;
    // The settings record lists what this run wrote, so the bucket appears only when it was
    // dropped.
    if (drop_bucket) saved.String("bucket", "");
    saved.String("environment", e.ID).String("project", e.ProjectID);
    PrintJson(ctx, JsonObject().Record("environment", e).Raw("settings", saved.str()));
  }
  ctx.Print("Successfully switched to environment " + OneLine(e.ID) + ".\n");
  ctx.Print("  Currently active project: " + OneLine(e.ProjectID) + ".\n");
  return Error();
}

// The environment given for the run wins over the saved one and serves only to find the bucket;
// what is saved afterwards comes from the bucket's own record.
Error ConfigCommandSetBucket(RunContext& ctx, const NoOptions& /*options*/, const Args& args) {
  std::string environment = ctx.environmentID;
  if (environment.empty()) {
    if (!config::IsSet("environment")) {
      return Error::New(
          "error: required flag(s) 'environment' not set. Use --environment to provide "
          "environment, or run 'config set environment' to set current environment first");
    }
    environment = config::GetString("environment");
  }
  auto client = SavedLogin(ctx);
  if (!client) return client.error();

  api::GetBucketEnvParams params;
  params.WithEnvironmentid(environment).WithBucketid(args.at(0));
  auto bucket = client->Buckets.GetBucketEnv(params);
  if (!bucket) return api::httpResponseError(bucket.error(), false);
  const api::Bucket& b = bucket->Payload;
  const std::string bucket_environment = b.EnvironmentID.value_or("");

  // The bucket's own environment, as the service reports it.
  if (Error err = SaveSettings(
          {{"bucket", b.ID}, {"environment", bucket_environment}, {"project", b.Projectguid}})) {
    return err;
  }
  if (ctx.json) {
    PrintJson(ctx, JsonObject()
                       .Record("bucket", b)
                       .Raw("settings", JsonObject()
                                            .String("bucket", b.ID)
                                            .String("environment", bucket_environment)
                                            .String("project", b.Projectguid)
                                            .str()));
  }
  ctx.Print("Successfully switched to bucket " + OneLine(b.ID) + ".\n");
  ctx.Print("  Currently active project: " + OneLine(b.Projectguid) + ".\n");
  ctx.Print("  Currently active environment: " + OneLine(bucket_environment) + ".\n");
  ctx.Print("  Currently active bucket: " + OneLine(b.ID) + " (" + OneLine(b.Name.value_or("")) +
            ").\n");
  return Error();
}

void AddConfigCommands(Command& root) {
  Command& group = root.AddCommand(NewCommand("config", "Manage local config options"));

  const BindFunc<NoOptions> json_only = [](OptionSet& f, NoOptions&) { AddJsonOption(f); };
  AddVerb<NoOptions>(group, "show", "Show current local configuration options", ConfigCommandShow,
                     json_only);

  AddVerb<NoOptions>(group, "clear", "Clear all local configuration options", ConfigCommandClear,
                     json_only);

  Command& set = group.AddCommand(NewCommand("set", "Set local config options"));

  // --project and --environment fill the run's selection (the context).
  AddVerb<NoOptions>(
      set, "environment [environment_id]", "Set environment as current",
      ConfigCommandSetEnvironment,
      [](OptionSet& f, NoOptions&) {
        AddProjectOption(f);
        AddJsonOption(f);
      },
      MinArgs(1));

  AddVerb<NoOptions>(
      set, "bucket [bucket_id]", "Set bucket as current", ConfigCommandSetBucket,
      [](OptionSet& f, NoOptions&) {
        // There is no --project here because the project is read from the bucket found.
        AddEnvironmentOption(f);
        AddJsonOption(f);
      },
      MinArgs(1));
}

}  // namespace ork::cmd
