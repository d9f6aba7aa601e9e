// The dev server's command line.
//
// Input: one argument per line. Whatever the arguments, the parse ends with
// a result or an error; a result without error, written back as arguments
// ("--name=VALUE", the flags, the command), reads as the same result.
#include <string>
#include <vector>

#include "args.h"
#include "fuzz_support.h"

ORK_FUZZ_TARGET(devserver_args) {
  using ork::devserver::Args;
  std::vector<std::string> argv;
  for (std::string_view rest = data; !rest.empty() && argv.size() < 64;) {
    const auto parts = ork::fuzz::SplitInput(rest, 2);
    argv.emplace_back(parts[0]);
    if (parts[0].size() == rest.size()) break;
    rest = parts[1];
  }
  const Args a = ork::devserver::ParseArgs(argv);
  if (!a.error.empty()) return;
  FUZZ_CHECK(a.command.empty() || a.command[0] != '-', "command " + ork::fuzz::Show(a.command));
  std::vector<std::string> again;
  for (const auto& [name, value] : a.values) again.push_back(name + "=" + value);
  again.insert(again.end(), a.flags.begin(), a.flags.end());
  if (!a.command.empty()) again.push_back(a.command);
  const Args b = ork::devserver::ParseArgs(again);
  FUZZ_CHECK(
      b.error.empty() && b.command == a.command && b.values == a.values && b.flags == a.flags,
      "arguments read differently when written back: " + ork::fuzz::Show(data));
}
