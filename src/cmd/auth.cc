// The `auth` group: log in with an API key, show the user, log out.
#include <unistd.h>

#include "api/errors.h"
#include "cmd/groups.h"
#include "cmd/json_output.h"
#include "cmd/login.h"
#include "cmd/run_context.h"
#include "cmd/run_state.h"
#include "store/credential_store.h"
#include "store/file_store.h"
#include "util/log.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

// In verbose mode, the outcome of removing the saved key: the error's text,
// or "<nil>" when it was removed.
void PrintRemoval(const RunContext& ctx, const Error& removed) {
  if (ctx.verbose) ctx.Println(removed.Text());
}

// The service refused the key itself (as opposed to being unreachable or
// failing in some other way).
bool KeyRejected(const Error& err) {
  int status = api::GetErrorStatusCode(err);
  return status == 401 || status == 403;
}

struct AuthLoginOptions {
  bool with_token = false;  ///< the key is the first line of standard input
};

// The key as an argument, or with --with-token from standard input and then
// no argument at all (a key given twice is a mistake worth stopping at).
shell::CommandFunc LoginArgs(const bool* with_token) {
  return [with_token, one = MinArgs(1)](Command& cmd, const Args& args) -> Error {
    if (!*with_token) return one(cmd, args);
    if (args.empty()) return Error();
    (void)cmd.Usage();
    return Error::New("--with-token reads the key from standard input: no argument is accepted, " +
                      std::to_string(args.size()) + " received");
  };
}

}  // namespace

Error AuthCommandInfo(RunContext& ctx, const NoOptions& /*options*/, const Args& /*args*/) {
  auto key = CheckLoginState();
  if (!key) return key.error();

  auto user = GetUserInfo(*key);
  if (!user) {
    // Only a key the service refuses is dropped; a service that cannot be
    // reached or fails says nothing about the key, which stays saved.
    if (!KeyRejected(user.error())) return api::httpResponseError(user.error(), false);
    PrintRemoval(ctx, RemoveSavedCredentials());
    return Error::New("Saved credentials were invalid. Please login again.");
  }

  if (ctx.json) {
    PrintJson(
        ctx,
        JsonObject().Record("user", *user).String("host", api::GetDefaultTransportConfig().Host));
  }
  ctx.Print("Current user: " + OneLine(user->Name) + "\n");
  // ORK_HOST when present (even empty), else the default host.
  ctx.Print("Host: " + OneLine(api::GetDefaultTransportConfig().Host) + "\n");
  return Error();
}

Error AuthCommandLogin(RunContext& ctx, const AuthLoginOptions& options, const Args& args) {
  std::string key;
  if (options.with_token) {
    auto read = ReadKeyFromStandardInput();
    if (!read) return read.error();
    key = std::move(*read);
  } else {
    key = args.at(0);
  }

  // The saved key stays until the new one is accepted: a mistyped key or a
  // service out of reach must not cost the key that worked.
  Result<bool> saved = HasSavedCredentials();
  const bool had_key = saved.ok() && *saved;
  auto kept = [&](Error err) {
    if (had_key) LogLine("The key saved for " + OneLine(CurrentHost()) + " is kept.");
    return err;
  };
  if (auto user = GetUserInfo(key); !user) {
    if (KeyRejected(user.error())) {
      return kept(Error::New("Invalid credentials provided. Please try again."));
    }
    // No connection, a time-out, a failing service: the key was not
    // judged, so the message says so and why.
    return kept(Wrap(api::httpResponseError(user.error()), "The API key could not be checked: "));
  }

  // Storing replaces the saved key in one step.
  if (Error err = SaveCredentials(key)) {
    if (ctx.verbose) ctx.Println(err.Text());
    if (store::IsNoPassphrase(err)) {
      LogLine(
          "The key could not be stored: no Secret Service is running and no terminal can ask for "
          "a passphrase; set ORK_KEYRING_PASSPHRASE, or give the key in ORK_APIKEY instead of "
          "logging in");
    }
    return Error::New("Error saving credentials. Please try again.");
  }
  if (had_key) PrintRemoval(ctx, Error());  // the key it replaced is gone
  ctx.Println("Login successful.");
  return Error();
}

Error AuthCommandLogout(RunContext& ctx, const NoOptions& /*options*/, const Args& /*args*/) {
  Error removed = RemoveSavedCredentials();
  PrintRemoval(ctx, removed);
  // Nothing saved is a successful logout; a store that could not be reached
  // may still hold the key, so that is not reported as success.
  if (removed && !store::IsItemNotFound(removed)) {
    return Wrap(removed, "Error! Could not remove the saved credentials: ");
  }
  ctx.Println("Logout successful.");
  return Error();
}

void AddAuthCommands(Command& root) {
  Command& auth = root.AddCommand(NewCommand("auth", "Authenticate with the Nimbara service"));

  AddVerb<NoOptions>(auth, "info", "Display current user info", AuthCommandInfo,
                     [](OptionSet& f, NoOptions&) { AddJsonOption(f); });
  const bool* with_token = nullptr;
  Command& login = AddVerb<AuthLoginOptions>(
      auth, "login [apikey]", "Login to access project data and Nimbara services", AuthCommandLogin,
      [&with_token](OptionSet& f, AuthLoginOptions& o) {
        f.Bool("with-token", 0, &o.with_token, false,
               "Read the API key from the first line of standard input instead of an argument.");
        with_token = &o.with_token;  // the record lives as long as the command
      });
  login.args = LoginArgs(with_token);
  AddVerb<NoOptions>(auth, "logout", "Logout of current account", AuthCommandLogout);
}

}  // namespace ork::cmd
