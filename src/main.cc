// The program entry: builds the command tree and runs one command. The
// credential store and the service client are opened by the commands that
// need them, on first use, so that start-up stays cheap.
#include <string>
#include <vector>

#include "cmd/root.h"

int main(int argc, char** argv) {
  auto root = ork::cmd::NewRootCommand();
  std::vector<std::string> args(argv + 1, argv + argc);
  ork::cmd::Execute(*root, args);
  return 0;
}
