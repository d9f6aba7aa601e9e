#include "cmd/root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "api/client.h"
#include "api/retry.h"
#include "api/trace.h"
#include "cmd/completion.h"
#include "cmd/groups.h"
#include "cmd/run_context.h"
#include "cmd/runner.h"
#include "config/registry.h"
#include "store/credential_store.h"
#include "util/log.h"
#include "util/standard_streams.h"
#include "util/terminal_text.h"
#include "util/writer.h"

namespace ork::cmd {

namespace {

constexpr const char* kRootHelp = "ORK is a CLI for interacting with Talven Nimbara.";

// Binds the configuration keys to the last option of that name in the tree
// (walked in the order the tree was built).
void BindSelectionOptions(Command& root) {
  Option* last_bucket = nullptr;
  Option* last_environment = nullptr;
  Option* last_project = nullptr;
  std::function<void(Command&)> walk = [&](Command& c) {
    for (OptionSet* set : {&c.PersistentFlags(), &c.Flags()}) {
      if (Option* o = set->Lookup("bucket")) last_bucket = o;
      if (Option* o = set->Lookup("environment")) last_environment = o;
      if (Option* o = set->Lookup("project")) last_project = o;
    }
    for (const auto& child : c.commands()) walk(*child);
  };
  walk(root);
  auto& registry = config::Default();
  for (auto [key, opt] :
       {std::pair{"bucket", last_bucket}, std::pair{"environment", last_environment},
        std::pair{"project", last_project}}) {
    if (!opt) continue;
    registry.BindOption(key, [opt] {
      // An option not given yields its default, not the shared value that
      // another option of the same name may have filled.
      return config::BoundValue{opt->changed(),
                                opt->changed() ? opt->ValueText() : opt->default_text()};
    });
  }
}

/// Usage printer of the tree: prints nothing under --quiet.
Error PrintUsage(Command& cmd) {
  if (quiet) return Error();
  auto r = cmd.OutOrStderr()->Write(cmd.DefaultUsageText());
  return r ? Error() : r.error();
}

/// Sets `interactive` to false when standard output is not a character device.
void detectInteractive() {
  if (!Streams().OutputIsCharacterDevice()) interactive = false;
}

// A standard descriptor the program was started without is taken by
// /dev/null opened the wrong way round, so that no file opened later
// (the settings file) can become "standard output", and writing to it
// still fails as it would have.
void HoldClosedStandardFds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

}  // namespace

std::unique_ptr<Command> NewRootCommand() {
  auto root = std::make_unique<Command>("ork", kRootHelp, kRootHelp);
  if (Version.empty()) Version = "0.0.1-local";
  root->version = Version;
  DeclareNeeds(*root, Needs::kNothing);

  AddAuthCommands(*root);
  AddBadgesCommands(*root);
  AddBucketsCommands(*root);
  AddCompletionCommands(*root);
  AddConfigCommands(*root);
  AddEntriesCommands(*root);
  AddEnvironmentsCommands(*root);
  AddReleasesCommands(*root);

  auto& registry = config::Default();
  registry.SetEnvPrefix("ORK");
  registry.AutomaticEnv();

  api::DefaultUserAgent = api::ComposeUserAgent(Version);

  OptionSet& global = root->PersistentFlags();
  global.Bool("quiet", 'q', &quiet, false,
              "Does not display the operations performed from the specified command");
  global.Bool("verbose", 'v', &verbose, false, "Display verbose error information");
  global.Bool("force", 'f', &force, false, "Overwrite existing files");
  // Only the environment can supply the default: the file is not loaded yet.
  global
      .String("apikey", 0, &apikey, registry.EnvValue("apikey").value_or(""),
              "API Key for accessing Nimbara service")
      .HideDefault();
  global.Bool("interactive", 'i', &interactive, true,
              "Interactive mode: Waits for the user input when prompted");
  global
      .String("retry-mode", 0, &retry_mode, "off",
              "How failed calls to the service are retried: off (each call is sent once) or "
              "standard (calls that are safe to send again are retried up to 5 times, waiting "
              "longer each time; also ORK_RETRY_MODE or retry_mode in the configuration file)")
      .Validate([](std::string_view value) {
        auto mode = api::ParseRetryMode(value);
        return mode ? Error() : mode.error();
      })
      .TrackChanged(&retry_mode_given);

  root->SetUsageFunc(PrintUsage);
  BindSelectionOptions(*root);
  return root;
}

void Execute(Command& root, const Args& args) {
  detectInteractive();
  HoldClosedStandardFds();
  // A command that needs no set-up (completion scripts) runs without a home
  // folder and never reads or writes the configuration.
  root.InitDefaultHelpCommand();
  if (!RunsWithoutSetup(root, args)) {
    auto folder = config::GetDefaultConfigPath();
    if (!folder) {
      (void)StdoutWriter()->Write(folder.error().Text() + "\n");
      osExit(1);
      return;
    }
    config::LoadConfig(*folder);
  }
  api::service_host = config::Variable("ORK_HOST");
  store::store_variables = {config::Variable("ORK_KEYRING_BACKEND"),
                            config::Variable("ORK_KEYRING_PASSPHRASE"), config::Variable("HOME")};
  // The exchange trace reads its words only when the first call goes out.
  api::UseTraceWords(config::Variable("ORK_DEBUG").value_or(""));
  Error err = root.Execute(args);
  // Output that could not be written (a full disk, a closed file) fails the
  // run even when the command itself went well.
  if (!err) {
    if (Error output = StdoutWriteError()) {
      err = Error::New("Error! The output could not be written (" + output.Text() + ").");
    }
  }
  if (err) {
    // The cause lines the error carries come first, then its text. Service
    // texts are escaped where they are formatted; this keeps any that
    // reached an error unescaped off the terminal all the same.
    if (!err.As<SilentFailureError>()) {
      ReportDiagnostics(err);
      LogLine(MultiLine(err.Text()));
    }
    osExit(1);
  }
}

}  // namespace ork::cmd
