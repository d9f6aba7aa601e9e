/*
 * Builds argument-count validators as closures, reads the timeout option, and turns a yes/no
 * prompt into a plain bool. ArgsBetween wraps MinArgs for its lower bound and HasTimeout reads
 * through GetTimeout, so each pair shares one set of checks.
 */
#include "shell/helpers.h"

#include "util/prompt.h"

namespace ork::shell {

CommandFunc MinArgs(int n) {
  return [n](Command& cmd, const Args& args) -> Error {
    if (args.size() >= static_cast<size_t>(n)) return Error();
    (void)cmd.Usage();
    return Error::New("requires at least " + std::to_string(n) + " arg(s), only received " +
                      std::to_string(args.size()));
  };
}

CommandFunc ArgsBetween(int min, int max) {
  return [min, max, at_least = MinArgs(min)](Command& cmd, const Args& args) -> Error {
    // The lower bound goes first: for 1 to 2, no arguments give the "requires at least 1" error.
    if (Error err = at_least(cmd, args)) return err;
    if (args.size() <= static_cast<size_t>(max)) return Error();
    (void)cmd.Usage();
    return Error::New("accepts at most " + std::to_string(max) + " arg(s), received " +
                      std::to_string(args.size()));
  };
}

Result<std::chrono::seconds> GetTimeout(Command& cmd) {
  Option* o = cmd.LookupFlag("timeout");
  if (!o) return Error::New("flag accessed but not defined: timeout");
  // Checked before int64_target() is read, since the option stores an untyped pointer.
  if (o->type() != OptionType::kInt64) {
    return Error::New("trying to get int64 value of flag of type " +
                      std::string(o->type() == OptionType::kBool ? "bool" : "string"));
  }
  return std::chrono::seconds(*o->int64_target());
}

bool HasTimeout(Command& cmd) {
  auto t = GetTimeout(cmd);
  return t.ok() && t->count() != DefaultTimeout;
}

bool ConfirmOrCancel(Command& cmd, bool interactive, const std::string& label,
                     const std::string& description) {
  if (!interactive) return true;
  if (!description.empty()) cmd.Print(description);
  auto answer = ConfirmationPrompt(label)->Run();
  // A refusal arrives as a failed result, so a prompt that fails also cancels.
  if (!answer.ok()) {
    cmd.Println("canceled.");
    return false;
  }
  return true;
}

}  // namespace ork::shell
