/*
 * Turns the argument list into an Args in one pass from left to right. The first problem ends the
 * pass with `error` set, and whatever was read before it stays in the result, so callers need to
 * look at `error` first.
 */
#include "args.h"

#include <algorithm>

namespace ork::devserver {

Args ParseArgs(const std::vector<std::string>& args) {
  static const std::vector<std::string> kValued = {
      "--data",     "--listen", "--cli-versions",       "--tls-cert",
      "--tls-key",  "--user",   "--promotion-delay-ms", "--signed-url-ttl",
      "--latency",  "--bucket", "--environment",        "--list",
      "--from-tree"};
  static const std::vector<std::string> kFlags = {"--fault-injection", "--quiet", "--help"};
  Args a;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "-h") arg = "--help";
    std::string value;
    bool has_value = false;
    // Splits at the first "=" only: "--list=a=b" gives "--list" and "a=b". "--list=" gives an
    // empty value, which has_value tells apart from none.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    if (std::find(kValued.begin(), kValued.end(), arg) != kValued.end()) {
      if (!has_value) {
        if (i + 1 >= args.size()) {
          a.error = arg + " needs a value";
          return a;
        }
        // Takes the next argument whatever it looks like: "--data --quiet" stores "--quiet" as the
        // value.
        value = args[++i];
      }
      a.values[arg] = value;
    } else if (std::find(kFlags.begin(), kFlags.end(), arg) != kFlags.end() && !has_value) {
      a.flags.push_back(arg);
    } else if (arg.rfind("-", 0) != 0 && a.command.empty()) {
      a.command = arg;
    } else {
      a.error = "unknown argument " + arg;
      return a;
    }
  }
  return a;
}

}  // namespace ork::devserver
