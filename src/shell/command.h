// A small command-tree framework: nested commands, local and persistent
// (inherited) options, argument validators, persistent pre-run hooks,
// required options, generated help and usage, a replaceable usage printer
// and a version option on the root.
//
// Parsing follows the usual GNU/pflag conventions: `--opt=value`,
// `--opt value`, `-o value`, `-ovalue`, grouped short flags (`-qv`),
// `--flag=false`, `--` ends the options, and options may appear anywhere
// among the arguments. Messages match what users of such tools know
// ("unknown flag: --foo", "unknown command \"x\" for \"ork\"" ...).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/option.h"
#include "util/error.h"
#include "util/writer.h"

namespace ork::shell {

class Command;

using Args = std::vector<std::string>;
/// Run functions, pre-runs and argument validators all take the running
/// command and its positional arguments.
using CommandFunc = std::function<Error(Command&, const Args&)>;
/// Prints the usage text of the command to its output.
using UsageFunc = std::function<Error(Command&)>;

class Command {
 public:
  Command() = default;
  Command(std::string use, std::string short_help, std::string long_help = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // --- The record -------------------------------------------------------
  std::string use;                 ///< "list [project_guid]": the name then argument hints.
  std::string short_help;          ///< One line for lists of commands.
  std::string long_help;           ///< Shown by help; empty means short_help.
  std::string version;             ///< Root only: enables `--version`.
  CommandFunc args;                ///< Argument validator (null: any).
  CommandFunc persistent_pre_run;  ///< Runs before this command and its children.
  CommandFunc run;                 ///< Null for a group: it prints its help.

  /// Adds `child` and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }
  Command* parent() const { return parent_; }
  Command& Root();
  /// The first word of `use`.
  std::string Name() const;
  /// "ork buckets list".
  std::string CommandPath() const;
  /// "ork buckets list [project_guid] [flags]".
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool HasSubCommands() const { return !children_.empty(); }
  /// The direct child named `name`, or null.
  Command* FindChild(std::string_view name) const;

  // --- Options -----------------------------------------------------------
  /// Options of this command only.
  OptionSet& Flags() { return flags_; }
  /// Options of this command inherited by every command below it.
  OptionSet& PersistentFlags() { return persistent_flags_; }
  /// Looks an option up by name: this command's own, then inherited ones.
  Option* LookupFlag(std::string_view name);
  /// True when the option `name` appeared on the command line (an option
  /// set to an empty value counts).
  bool FlagChanged(std::string_view name) {
    const Option* o = LookupFlag(name);
    return o && o->changed();
  }
  Option* LookupShortFlag(char c);
  /// Own options (local and persistent) and inherited ones, as help lists them.
  std::vector<const Option*> LocalFlags();
  std::vector<const Option*> InheritedFlags();

  // --- Output ------------------------------------------------------------
  /// Sets the writer that this command (and, unless they set their own, its
  /// children) prints to.
  void SetOut(std::shared_ptr<Writer> out) { out_ = std::move(out); }
  /// The writer set on this command or the nearest parent; else stderr/stdout.
  std::shared_ptr<Writer> OutOrStderr() const;
  std::shared_ptr<Writer> OutOrStdout() const;
  /// The writer set on this command itself (may be null).
  const std::shared_ptr<Writer>& out() const { return out_; }
  /// Print helpers: one write to OutOrStderr() per call.
  void Print(std::string_view text) const;
  void Println(std::string_view text) const;
  void Printf(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // --- Help and usage ----------------------------------------------------
  /// Replaces the usage printer of this command and of every command below
  /// it that does not set its own.
  void SetUsageFunc(UsageFunc f) { usage_func_ = std::move(f); }
  /// Prints the usage text through the nearest usage printer.
  Error Usage();
  /// The usage text as printed by the nearest usage printer.
  std::string UsageString();
  /// The framework's own usage text (what the default printer prints).
  std::string DefaultUsageText();
  /// Prints the help text (long help, then usage) to OutOrStdout().
  void Help();

  // --- Running -----------------------------------------------------------
  /// Finds the command named by `args`, parses its options and runs it.
  /// Returns the first error; help and version requests are no error.
  Error Execute(const Args& args);

  /// Finds the command that `args` name and the arguments left for it.
  /// Fails with "unknown command ..." when a group is given an unknown name.
  Result<std::pair<Command*, Args>> Find(const Args& args);
  /// Parses `args` with this command's options; returns the positionals.
  Result<Args> ParseFlags(const Args& args);
  /// Names of sub-commands close to `typed` (edit distance <= 2 or prefix).
  std::vector<std::string> SuggestionsFor(std::string_view typed) const;

  /// Adds `--help`/`-h` (every command) and `--version` (root with a
  /// version) when not yet defined.
  void InitDefaultFlags();
  /// Adds the `help [command]` command to a root that has sub-commands.
  void InitDefaultHelpCommand();

 private:
  Error ExecuteFound(const Args& args);
  Error ValidateRequiredFlags();

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  OptionSet flags_;
  OptionSet persistent_flags_;
  std::shared_ptr<Writer> out_;
  UsageFunc usage_func_;
  bool help_value_ = false;
  bool version_value_ = false;
  bool default_flags_done_ = false;
};

/// Edit distance between two texts, ignoring ASCII case.
int LevenshteinDistance(std::string_view a, std::string_view b);

}  // namespace ork::shell
