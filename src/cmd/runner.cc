#include "cmd/runner.h"

#include <cstdlib>

#include "api/retry.h"
#include "cmd/scope.h"
#include "cmd/update_check.h"
#include "config/registry.h"
#include "util/writer.h"

namespace ork::cmd {

namespace {

// The retry mode from --retry-mode, else ORK_RETRY_MODE, else the key
// retry_mode of the configuration file (read there, never written by this
// program: it is not a bound key, so it is shown and written back only
// when the file holds it). ORK_TEST_RETRY_WAIT_SCALE (tests only) shortens
// every wait.
Error ApplyRetryMode() {
  api::RetrySettings settings;
  settings.quiet = quiet;
  std::string text = retry_mode;
  std::string where;
  if (!retry_mode_given) {
    auto& registry = config::Default();
    if (auto env = registry.EnvValue("retry_mode")) {
      text = *env;
      where = "ORK_RETRY_MODE";
    } else {
      text = registry.GetString("retry_mode");
      where = "retry_mode in the configuration file";
    }
  }
  if (!text.empty()) {
    auto mode = api::ParseRetryMode(text);
    if (!mode) return Error::New("Error! " + where + ": " + mode.error().Text());
    settings.mode = *mode;
  }
  if (auto scale = config::Variable("ORK_TEST_RETRY_WAIT_SCALE"); scale && !scale->empty()) {
    char* end = nullptr;
    double value = std::strtod(scale->c_str(), &end);
    if (end && *end == '\0' && value >= 0 && value <= 1) settings.wait_scale = value;
  }
  api::SetRetrySettings(settings);
  return Error();
}

}  // namespace

Error rootCommandPreRun(Command& cmd, const Args& /*args*/) {
  if (Error err = ApplyRetryMode()) return err;
  // Quiet drops the lines meant for people, never the JSON asked for; the
  // lines are dropped under --json anyway (CurrentContext).
  if (quiet && !json_output) {
    cmd.SetOut(std::make_shared<DiscardWriter>());
    return Error();
  }
  if (cmd.OutOrStdout() == StdoutWriter()) {
    cmd.SetOut(std::make_shared<SyncWriter>(StdoutWriter()));
    if (!quiet) CheckUpdate(Version, verbose);
  }
  return Error();
}

void DeclareNeeds(Command& group, Needs needs) {
  group.persistent_pre_run = [needs](Command& cmd, const Args& args) -> Error {
    if (needs == Needs::kNoSetup) return Error();
    if (Error err = rootCommandPreRun(cmd, args)) return err;
    switch (needs) {
      case Needs::kNoSetup:
      case Needs::kNothing:
        return Error();
      case Needs::kProject:
        return ResolveEnvironmentsScope();
      case Needs::kEnvironment:
        return ResolveBucketsScope();
      case Needs::kBucket:
        return validateBucketAndEnvironment(cmd);
    }
    return Error();
  };
}

}  // namespace ork::cmd
