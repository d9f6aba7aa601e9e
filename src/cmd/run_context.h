// What a verb works with, and how a verb is added to the tree.
//
// A verb is a run function over its options record and one run context:
//
//   struct BucketsCreateOptions { std::string description; bool is_private = false; };
//   Error bucketsCommandCreate(RunContext& ctx, const BucketsCreateOptions& o,
//                              const Args& args);
//   AddVerb<BucketsCreateOptions>(
//       buckets, "create [project_guid] [bucket_name]", "Create a bucket", bucketsCommandCreate,
//       [](OptionSet& f, BucketsCreateOptions& o) {
//         f.String("description", 'd', &o.description, "", "Description of the bucket.");
//       },
//       MinArgs(2));
//
// The parser fills the record (owned by the command node); the pre-runs
// settle the process-wide run state (cmd/run_state.h), from which the context is
// made just before the verb runs. A verb reads nothing else: no global
// option, no option looked up by name. A test calls the run function with a
// record and a context of its own (a client over the fake transport, a
// string writer), without a command line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/client.h"
#include "shell/command.h"
#include "util/error.h"
#include "util/writer.h"

namespace ork::cmd {

struct RunContext {
  /// The service client, set by the runner before any verb of a group
  /// that needs one runs (cmd/runner.h); null in the groups that do not
  /// log in (auth, config, completion).
  std::shared_ptr<const api::NimbaraCli> cli;
  std::string environmentID;
  std::string bucketId;
  std::string projectID;
  /// The command's output: one write per message (nothing under --quiet
  /// or --json).
  std::shared_ptr<Writer> out;
  /// --json: the result goes to `json_out` as JSON (cmd/json_output.h)
  /// and `out` drops the lines meant for people.
  bool json = false;
  std::shared_ptr<Writer> json_out;
  bool dry_run = false;
  bool verbose = false;
  bool quiet = false;
  bool interactive = false;
  bool force = false;
  /// Standard error is a terminal: progress lines and a sync's summary are
  /// drawn there (unless quiet). Tests set it to see them without one.
  bool stderr_terminal = false;
  /// --apikey (or $ORK_APIKEY): the key a login uses instead of the saved one.
  std::string apikey;
  /// The running command, for its usage text and confirmation prompts;
  /// may be null in tests of verbs that use neither.
  shell::Command* command = nullptr;

  /// The client of a verb whose group needs one: never missing there. A
  /// verb of a group without one that asks ends the program.
  const api::NimbaraCli& Client() const;
  void Print(std::string_view text) const;
  void Println(std::string_view text) const;
  void Printf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

/// The confirmation convention over the context: true without asking when
/// not interactive; otherwise prints `description` (if any), asks `label`
/// and on a refusal prints "canceled." and returns false (the verb then
/// ends successfully). Under --json the description and the question go to
/// standard error and a refusal writes {"canceled": true}.
bool Confirm(const RunContext& ctx, const std::string& label, const std::string& description = "");

/// The run failed, and its own output has already said how (a verify that
/// found differences): exit status 1 with no error line.
class SilentFailureError final : public ErrorValue {
 public:
  std::string Error() const override { return ""; }
};
Error SilentFailure();

/// The context of `cmd` from the run state the pre-runs settled.
RunContext CurrentContext(shell::Command& cmd);

/// A verb without options of its own.
struct NoOptions {};

template <class Options>
using VerbFunc = std::function<Error(RunContext&, const Options&, const shell::Args&)>;
template <class Options>
using BindFunc = std::function<void(shell::OptionSet&, Options&)>;

/// Adds a command with equal short and long help that runs `run` over its
/// own options record (declared on the command by `bind`) and the context.
template <class Options>
shell::Command& AddVerb(shell::Command& parent, std::string use, std::string help,
                        VerbFunc<Options> run, BindFunc<Options> bind = nullptr,
                        shell::CommandFunc args = nullptr) {
  auto options = std::make_shared<Options>();
  auto cmd = std::make_unique<shell::Command>(std::move(use), help, help);
  cmd->run = [options, run = std::move(run)](shell::Command& c, const shell::Args& a) {
    RunContext ctx = CurrentContext(c);
    return run(ctx, *options, a);
  };
  if (args) cmd->args = std::move(args);
  if (bind) bind(cmd->Flags(), *options);
  return parent.AddCommand(std::move(cmd));
}

}  // namespace ork::cmd
