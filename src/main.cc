// The program entry: builds the command tree and runs one command.
#include <string>
#include <vector>

#include "cmd/root.h"

int main(int argc, char** argv) {
  // SERVICES: the credential store and the default service client are set
  // up here, before the command tree is built.
  auto root = ork::cmd::NewRootCommand();
  std::vector<std::string> args(argv + 1, argv + argc);
  ork::cmd::Execute(*root, args);
  return 0;
}
