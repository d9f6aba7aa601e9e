// The `auth` group: log in with an API key, show the user, log out.
#include "cmd/root.h"

namespace ork::cmd {

// AUTH: command bodies.
Error authCommandInfo(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error authCommandLogin(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }
Error authCommandLogout(Command& /*cmd*/, const Args& /*args*/) { return notAvailable(); }

void addAuthCommands(Command& root) {
  Command& auth = root.AddCommand(newCommand("auth", "Authenticate with the Nimbara service"));

  Command& info = auth.AddCommand(newCommand("info", "Display current user info"));
  info.run = authCommandInfo;

  Command& login = auth.AddCommand(
      newCommand("login [apikey]", "Login to access project data and Nimbara services"));
  login.args = MinArgs(1);
  login.run = authCommandLogin;

  Command& logout = auth.AddCommand(newCommand("logout", "Logout of current account"));
  logout.run = authCommandLogout;
}

}  // namespace ork::cmd
