// The `auth` group: log in with an API key, show the user, log out.
#include "api/errors.h"
#include "cmd/login.h"
#include "cmd/root.h"
#include "store/credential_store.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

// In verbose mode, the outcome of removing the saved key: the error's text,
// or "<nil>" when it was removed.
void PrintRemoval(Command& cmd, const Error& removed) {
  if (verbose) cmd.Println(removed.Text());
}

// The service refused the key itself (as opposed to being unreachable or
// failing in some other way).
bool KeyRejected(const Error& err) {
  int status = api::GetErrorStatusCode(err);
  return status == 401 || status == 403;
}

}  // namespace

Error AuthCommandInfo(Command& cmd, const Args& /*args*/) {
  auto key = CheckLoginState();
  if (!key) return key.error();

  auto user = GetUserInfo(*key);
  if (!user) {
    // Only a key the service refuses is dropped; a service that cannot be
    // reached or fails says nothing about the key, which stays saved.
    if (!KeyRejected(user.error())) return api::httpResponseError(user.error(), false);
    PrintRemoval(cmd, RemoveSavedCredentials());
    return Error::New("Saved credentials were invalid. Please login again.");
  }

  cmd.Print("Current user: " + OneLine(user->Name) + "\n");
  // ORK_HOST when present (even empty), else the default host.
  cmd.Print("Host: " + OneLine(api::GetDefaultTransportConfig().Host) + "\n");
  return Error();
}

Error AuthCommandLogin(Command& cmd, const Args& args) {
  const std::string& key = args.at(0);

  // The old key goes first, so a failed login never leaves it in place.
  Error removed = RemoveSavedCredentials();
  PrintRemoval(cmd, removed);

  if (auto user = GetUserInfo(key); !user) {
    if (KeyRejected(user.error())) {
      return Error::New("Invalid credentials provided. Please try again.");
    }
    // No connection, a time-out, a failing service: the key was not
    // judged, so the message says so and why.
    return Error::New("The API key could not be checked: " +
                      api::httpResponseError(user.error()).Text());
  }

  if (Error err = SaveCredentials(key)) {
    if (verbose) cmd.Println(err.Text());
    return Error::New("Error saving credentials. Please try again.");
  }
  cmd.Println("Login successful.");
  return Error();
}

Error AuthCommandLogout(Command& cmd, const Args& /*args*/) {
  Error removed = RemoveSavedCredentials();
  PrintRemoval(cmd, removed);
  // Nothing saved is a successful logout; a store that could not be reached
  // may still hold the key, so that is not reported as success.
  if (removed && !store::IsItemNotFound(removed)) {
    return Wrap(removed, "Error! Could not remove the saved credentials: ");
  }
  cmd.Println("Logout successful.");
  return Error();
}

void AddAuthCommands(Command& root) {
  Command& auth = root.AddCommand(NewCommand("auth", "Authenticate with the Nimbara service"));

  AddVerb(auth, "info", "Display current user info", AuthCommandInfo);

  Command& login = auth.AddCommand(
      NewCommand("login [apikey]", "Login to access project data and Nimbara services"));
  login.args = MinArgs(1);
  login.run = AuthCommandLogin;

  AddVerb(auth, "logout", "Logout of current account", AuthCommandLogout);
}

}  // namespace ork::cmd
