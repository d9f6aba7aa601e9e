// The `config` group: show, clear and set the local settings.
#include "config/registry.h"
#include "cmd/root.h"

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

// CONFIG SET: command bodies.
Error configCommandSetEnvironment(Command& /*cmd*/, const Args& /*args*/) {
  return notAvailable();
}
Error configCommandSetBucket(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }

void addConfigCommands(Command& root) {
  Command& group = root.AddCommand(newCommand("config", "Manage local config options"));

  Command& show = group.AddCommand(newCommand("show", "Show current local configuration options"));
  show.run = configCommandShow;

  Command& clear = group.AddCommand(newCommand("clear", "Clear all local configuration options"));
  clear.run = configCommandClear;

  Command& set = group.AddCommand(newCommand("set", "Set local config options"));

  Command& environment =
      set.AddCommand(newCommand("environment [environment_id]", "Set environment as current"));
  environment.args = MinArgs(1);
  environment.run = configCommandSetEnvironment;
  AddProjectOption(environment.Flags());

  Command& bucket = set.AddCommand(newCommand("bucket [bucket_id]", "Set bucket as current"));
  bucket.args = MinArgs(1);
  bucket.run = configCommandSetBucket;
  AddEnvironmentOption(bucket.Flags());
}

}  // namespace ork::cmd
