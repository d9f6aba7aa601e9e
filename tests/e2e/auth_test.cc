// `auth login`, `auth info` and `auth logout` against a real ork-devserver,
// with the encrypted-file keyring in the test's HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "devserver_fixture.h"

namespace ork::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The expected texts are compared whole, newline included, except kNotFound, to which the tests
// add the newline themselves.
constexpr const char* kNoSaved =
    "No saved credentials found. Run 'auth login' to login to your account.\n";
constexpr const char* kInvalid = "Invalid credentials provided. Please try again.\n";
constexpr const char* kNotFound = "The specified item could not be found in the keyring";
constexpr const char* kUnknownKey = "not-a-key-the-service-knows";

class AuthTest : public ServiceTest {
 protected:
  // The user line and host line of a successful `auth info`.
  std::string InfoText(const std::string& host) const {
    return "Current user: developer\nHost: " + host + "\n";
  }
  // The line of a login that leaves the saved key in place.
  std::string Kept() const { return "The key saved for " + server().host() + " is kept.\n"; }
  void Login(const std::string& key) {
    RunResult r = RunService({"auth", "login", key});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "Login successful.\n");
  }
};

TEST_F(AuthTest, LoginThenInfoThenLogout) {
  RunResult login = RunService({"auth", "login", server().apikey()});
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "Login successful.\n");
  EXPECT_EQ(login.err, "");

  RunResult info = RunService({"auth", "info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out, InfoText(server().host()));

  // The key is never written in the clear.
  RunResult grep = RunProgram("/usr/bin/grep", {"-r", "-l", server().apikey(), home()}, {});
  // With -l grep prints the names of matching files, so empty output means no file under HOME
  // holds the key as plain text. This has to come before the logout, while a key is saved.
  EXPECT_EQ(grep.out, "");

  RunResult logout = RunService({"auth", "logout"});
  EXPECT_EQ(logout.status, 0);
  EXPECT_EQ(logout.out, "Logout successful.\n");

  RunResult after = RunService({"auth", "info"});
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(after.err, kNoSaved);
}

TEST_F(AuthTest, LoginUsesTheFirstArgumentAndNotApikey) {
  // The environment holds a key the service would reject, so success shows that the argument was
  // the one checked. The surplus second argument is no error.
  RunResult r =
      RunService({"auth", "login", server().apikey(), "ignored"}, {{"ORK_APIKEY", kUnknownKey}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Login successful.\n");
  // This run has no ORK_APIKEY, so the answer can only come from the key that the login saved.
  EXPECT_EQ(RunService({"auth", "info"}).out, InfoText(server().host()));
}

TEST_F(AuthTest, LoginWithTokenReadsTheKeyFromStandardInput) {
  RunResult login = RunService({"auth", "login", "--with-token"}, {},
                               "  " + server().apikey() + " \r\nnot the key\n");
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "Login successful.\n");
  EXPECT_EQ(login.err, "");
  EXPECT_EQ(RunService({"auth", "info"}).out, InfoText(server().host()));

  // A key the service rejects is judged as an argument would be.
  RunResult rejected =
      RunService({"auth", "login", "--with-token"}, {}, std::string(kUnknownKey) + "\n");
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.err, Kept() + kInvalid);
}

// At a terminal the key is asked for, and not shown. It is typed once the
// prompt is there (what is typed ahead is flushed when echo goes off).
TEST_F(AuthTest, LoginWithTokenAtATerminalAsksForTheKey) {
  RunOptions run;
  run.env = ServiceEnv();
  run.env["HOME"] = home();
  run.env["KEY"] = server().apikey();
  run.env["SHOWN"] = home() + "/terminal.txt";
  const std::string login = ShellQuote(OrkBinary()) + " auth login --with-token";
  RunResult r = RunProgram(
      "/bin/bash",
      {"-c",
       "{ for i in $(seq 200); do grep -q 'API key' \"$SHOWN\" 2>/dev/null && break; sleep 0.05; "
       "done; printf '%s\\n' \"$KEY\"; } | /usr/bin/script -q -e -c " +
           ShellQuote(login) + " /dev/null > \"$SHOWN\""},
      run);
  std::string shown = ReadFile(home() + "/terminal.txt");
  EXPECT_EQ(r.status, 0) << shown << r.err;
  EXPECT_THAT(shown, HasSubstr("API key (not shown): \r\nLogin successful."));
  EXPECT_THAT(shown, Not(HasSubstr(server().apikey())));
  EXPECT_EQ(RunService({"auth", "info"}).out, InfoText(server().host()));
}

// Where no passphrase can be had (no Secret Service, no terminal, nothing
// in ORK_KEYRING_PASSPHRASE), the login says why and what to do instead,
// without a prompt nobody can answer; a passphrase piped to `auth login KEY`
// still unlocks the files.
TEST_F(AuthTest, LoginWithoutKeyringOrTerminalExplainsItself) {
  const std::string cause =
      "The key could not be stored: no Secret Service is running and no terminal can ask for a "
      "passphrase; set ORK_KEYRING_PASSPHRASE, or give the key in ORK_APIKEY instead of logging "
      "in\n";
  const std::string failed = "Error saving credentials. Please try again.\n";
  // No ORK_KEYRING_PASSPHRASE, and a session bus that is not there.
  const std::map<std::string, std::string> headless = {
      {"ORK_HOST", server().host()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home() + "/no-bus"}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"the key on standard input",
            {"auth", "login", "--with-token"},
            server().apikey() + "\n"},
           {"the key on standard input, more after it",
            {"auth", "login", "--with-token"},
            server().apikey() + "\npassphrase\n"},
           {"standard input at its end", {"auth", "login", server().apikey()}, ""},
       }) {
    SCOPED_TRACE(c.name);
    RunResult r = RunOrk(c.args, headless, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, cause + failed);
  }

  RunResult piped = RunOrk({"auth", "login", server().apikey()}, headless, "a passphrase\n");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "Login successful.\n");
  EXPECT_THAT(piped.err, HasSubstr("Enter passphrase to unlock "));
  std::map<std::string, std::string> unlocked = headless;
  unlocked["ORK_KEYRING_PASSPHRASE"] = "a passphrase";
  EXPECT_EQ(RunOrk({"auth", "info"}, unlocked).out, InfoText(server().host()));
}

TEST_F(AuthTest, LoginWithTokenRefusalsKeepTheSavedKey) {
  // A key is saved first so that the last check can tell a refusal from a login that went on to
  // remove it.
  Login(server().apikey());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string err_end;
  };
  const std::string extra =
      "--with-token reads the key from standard input: no argument is accepted, 1 received\n";
  // The first case offers a key both ways and is refused for the argument alone. The last sends
  // 5000 characters, over the 4096 that make 4 KiB.
  for (const Case& c : std::initializer_list<Case>{
           {"a key given as well", {"auth", "login", "--with-token", "KEY"}, "KEY\n", extra},
           {"an empty first line",
            {"auth", "login", "--with-token"},
            "\nKEY\n",
            "Error! No API key on standard input: its first line is empty.\n"},
           {"no input",
            {"auth", "login", "--with-token"},
            "",
            "Error! No API key on standard input: its first line is empty.\n"},
           {"a line over 4 KiB",
            {"auth", "login", "--with-token"},
            std::string(5000, 'k') + "\n",
            "Error! The first line of standard input is longer than 4 KiB: it cannot be an API "
            "key.\n"},
       }) {
    SCOPED_TRACE(c.name);
    RunResult r = RunService(c.args, {}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the end is compared, since the argument mistake prints the usage text before its
    // message.
    EXPECT_THAT(r.err, ::testing::EndsWith(c.err_end));
  }
  // The usage comes first for the argument mistake, as for too few arguments.
  RunResult usage = RunService({"auth", "login", "--with-token", "KEY"});
  EXPECT_THAT(usage.err, ::testing::StartsWith("Usage:\n  ork auth login [apikey] [flags]\n"));
  EXPECT_THAT(usage.err, HasSubstr("--with-token"));
  // None of them got as far as dropping the saved key.
  EXPECT_EQ(RunService({"auth", "info"}).out, InfoText(server().host()));
}

TEST_F(AuthTest, VerboseLoginPrintsTheRemovalOutcome) {
  // Nothing saved yet: nothing was replaced.
  RunResult first = RunService({"auth", "login", server().apikey(), "-v"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Login successful.\n");
  // A key saved: the new one replaces it.
  RunResult second = RunService({"auth", "login", server().apikey(), "-v"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "<nil>\nLogin successful.\n");
}

// A key the service refuses, or cannot judge, leaves the saved key that
// worked in place, and says so before the error.
TEST_F(AuthTest, RefusedOrUncheckedLoginKeepsThePreviousKey) {
  Login(server().apikey());
  struct Case {
    const char* name;
    const char* fault;  // none: the key itself is refused
    std::string err;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"refused", nullptr, kInvalid},
           {"unreachable",
            R"({"method":"GET","path":"/api/v1/users/me/","action":"drop","count":10})", ""},
           {"failing", R"({"method":"GET","path":"/api/v1/users/me/","status":500})",
            "The API key could not be checked: Error! the service answered 500 Internal Server "
            "Error without a message\n"}}) {
    SCOPED_TRACE(c.name);
    if (c.fault) server().AddFault(c.fault);
    RunResult bad =
        RunService({"auth", "login", c.fault ? server().apikey() + "x" : kUnknownKey, "-v"});
    server().ClearFaults();
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "") << "nothing was removed";
    EXPECT_THAT(bad.err, ::testing::StartsWith(Kept()));
    if (!c.err.empty()) {
      EXPECT_EQ(bad.err, Kept() + c.err);
    }

    RunResult info = RunService({"auth", "info"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, InfoText(server().host()));
  }
}

TEST_F(AuthTest, LoginWhileTheServiceFailsSavesNothing) {
  // A 500 says nothing about the key itself, so the expected text differs from kInvalid, and the
  // unchecked key must not be stored either.
  server().AddFault(R"({"method":"GET","path":"/api/v1/users/me/","status":500})");
  RunResult r = RunService({"auth", "login", server().apikey()});
  EXPECT_EQ(r.status, 1);
  // The key was not judged: the message says so and why.
  EXPECT_EQ(r.err,
            "The API key could not be checked: Error! the service answered 500 Internal Server "
            "Error without a message\n");
  EXPECT_EQ(RunService({"auth", "info"}).err, kNoSaved);
}

TEST_F(AuthTest, InfoWithARejectedKeyRemovesIt) {
  // Save a key, then have the service refuse it.
  Login(server().apikey());
  // The body is JSON inside a JSON string, hence the escaped quotes. A 401 is the service's
  // verdict on the key, which is what makes the command delete it.
  server().AddFault(
      R"({"method":"GET","path":"/api/v1/users/me/","status":401,"content_type":"application/json",
          "body":"{\"code\":3,\"details\":[\"bad key\"],\"reason\":\"Unauthorized\"}"})");
  RunResult r = RunService({"auth", "info", "-v"});
  EXPECT_EQ(r.status, 1);
  // With -v the outcome of the removal goes to standard output, where <nil> means success, while
  // the message for the user goes to standard error.
  EXPECT_EQ(r.out, "<nil>\n");
  EXPECT_THAT(r.err, ::testing::EndsWith("Saved credentials were invalid. Please login again.\n"));

  RunResult after = RunService({"auth", "info"});
  EXPECT_EQ(after.status, 1);
  // Had the key only been rejected and not removed, this would not be the message for an empty
  // store.
  EXPECT_EQ(after.err, kNoSaved);
}

TEST_F(AuthTest, InfoWhileTheServiceIsDownKeepsTheKey) {
  struct Case {
    const char* name;
    const char* fault;
  };
  // A dropped connection, a 500 and a 503 all leave the key unjudged, so none of them may lead to
  // its removal, in contrast to the 401 above.
  const Case cases[] = {
      {"connection dropped", R"({"method":"GET","path":"/api/v1/users/me/","action":"drop"})"},
      {"server error", R"({"method":"GET","path":"/api/v1/users/me/","status":500})"},
      {"unavailable", R"({"method":"GET","path":"/api/v1/users/me/","status":503})"},
  };
  // One login serves all the cases, so a case that lost the key would also make the later ones
  // fail.
  Login(server().apikey());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().AddFault(c.fault);
    RunResult r = RunService({"auth", "info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, Not(HasSubstr("Saved credentials were invalid")));
    EXPECT_THAT(r.err, HasSubstr("Error!"));

    // The key is still there once the service answers again.
    RunResult ok = RunService({"auth", "info"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, InfoText(server().host()));
  }
}

// Logout with nothing saved is still a success, and only -v reveals that the store found no key.
// With -q even the success line is left out.
TEST_F(AuthTest, LogoutAlwaysSucceedsAndVerboseShowsTheOutcome) {
  RunResult none = RunService({"auth", "logout"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "Logout successful.\n");

  RunResult none_v = RunService({"auth", "logout", "-v"});
  EXPECT_EQ(none_v.status, 0);
  EXPECT_EQ(none_v.out, std::string(kNotFound) + "\nLogout successful.\n");

  Login(server().apikey());
  RunResult saved_v = RunService({"auth", "logout", "-v"});
  EXPECT_EQ(saved_v.status, 0);
  EXPECT_EQ(saved_v.out, "<nil>\nLogout successful.\n");

  RunResult quiet = RunService({"auth", "logout", "-q"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
}

TEST_F(AuthTest, KeysAreSavedPerHost) {
  Login(server().apikey());
  // Another name for the same server is another host to the store.
  const std::string other = "other-local.localhost:" + std::to_string(server().port());
  // The key saved under the default host must not be found here, although the same server would
  // accept it.
  RunResult none = RunService({"auth", "info"}, {{"ORK_HOST", other}});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, kNoSaved);

  RunResult login = RunService({"auth", "login", server().apikey()}, {{"ORK_HOST", other}});
  EXPECT_EQ(login.status, 0) << login.err;
  RunResult info = RunService({"auth", "info"}, {{"ORK_HOST", other}});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out, InfoText(other));

  // Logging out of one host leaves the other.
  RunService({"auth", "logout"}, {{"ORK_HOST", other}});
  // Without ORK_HOST the command goes back to the default host, whose key has to survive the
  // logout from the other name.
  EXPECT_EQ(RunService({"auth", "info"}).out, InfoText(server().host()));
}

TEST_F(AuthTest, CommandsNeedingTheServiceUseTheSavedKey) {
  // The same command runs before and after the login, so the saved key is the only thing that
  // changes between failure and success.
  RunResult none = RunService(
      {"config", "set", "environment", server().environment(), "--project", server().project()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, kNoSaved);
  Login(server().apikey());
  RunResult r = RunService(
      {"config", "set", "environment", server().environment(), "--project", server().project()});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(AuthTest, KeyringThatCannotBeUnlockedIsReported) {
  Login(server().apikey());
  // The variable applies to this run alone. The later run without it opens the same keyring with
  // the usual passphrase and finds the key intact.
  RunResult r = RunService({"auth", "info"}, {{"ORK_KEYRING_PASSPHRASE", "wrong passphrase"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Cannot read the saved credentials"));
  EXPECT_THAT(r.err, HasSubstr("wrong passphrase"));
  // Nothing was removed.
  EXPECT_EQ(RunService({"auth", "info"}).out, InfoText(server().host()));

  // A store that cannot be used makes logout fail, whereas a store that merely lacks the key does
  // not.
  RunResult bad_backend = RunService({"auth", "logout"}, {{"ORK_KEYRING_BACKEND", "nonsense"}});
  EXPECT_EQ(bad_backend.status, 1);
  EXPECT_THAT(bad_backend.err, HasSubstr("Could not remove the saved credentials"));
  // The unusable store does not stop the login before the key is checked, so a rejected key is
  // still reported as invalid.
  RunResult bad_login =
      RunService({"auth", "login", kUnknownKey}, {{"ORK_KEYRING_BACKEND", "nonsense"}});
  EXPECT_EQ(bad_login.status, 1);
  EXPECT_EQ(bad_login.err, kInvalid);
  // An accepted key gets as far as saving, and only there does the unusable store become the
  // reported error.
  RunResult good_login =
      RunService({"auth", "login", server().apikey()}, {{"ORK_KEYRING_BACKEND", "nonsense"}});
  EXPECT_EQ(good_login.status, 1);
  EXPECT_EQ(good_login.err, "Error saving credentials. Please try again.\n");
}

TEST_F(AuthTest, UpdateCheckTimeIsStoredButNotUnderQuiet) {
  // The quiet run has to come first, since the later logout stores a time that would hide whether
  // this one did.
  RunResult quiet = RunService({"auth", "logout", "-q"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_THAT(ReadFile(ConfigPath()), Not(HasSubstr("last_update_check")));

  // The published-version list is out of reach here: the check fails
  // silently, the command is unaffected, and the time is stored.
  const long before = static_cast<long>(std::time(nullptr));
  RunResult r = RunService({"auth", "logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Logout successful.\n");
  EXPECT_EQ(r.err, "");
  std::string file = ReadFile(ConfigPath());
  auto at = file.find("last_update_check: \"");
  ASSERT_NE(at, std::string::npos) << file;
  // The text searched for is 20 characters long, opening quote included, so the number starts at
  // that offset; stol stops at the closing quote.
  long stored = std::stol(file.substr(at + 20));
  EXPECT_GE(stored, before);
  EXPECT_LE(stored, static_cast<long>(std::time(nullptr)));
}

// What holds the check off in a fresh HOME: the switch, a CI runner, a
// recent time in the variable; what does not: the "off" values of each.
TEST_F(AuthTest, UpdateCheckCanBeTurnedOff) {
  const std::string recent = std::to_string(std::time(nullptr) - 60);
  const std::string stale = std::to_string(std::time(nullptr) - 7200);
  struct Case {
    std::map<std::string, std::string> env;
    bool checked;
  };
  for (const Case& c : std::initializer_list<Case>{{{{"ORK_NO_UPDATE_CHECK", "1"}}, false},
                                                   {{{"CI", "true"}}, false},
                                                   {{{"ORK_LAST_UPDATE_CHECK", recent}}, false},
                                                   {{{"ORK_NO_UPDATE_CHECK", "0"}}, true},
                                                   {{{"CI", "false"}}, true},
                                                   {{{"ORK_LAST_UPDATE_CHECK", stale}}, true}}) {
    SCOPED_TRACE(c.env.begin()->first + "=" + c.env.begin()->second);
    std::filesystem::remove(ConfigPath());
    RunResult r = RunService({"auth", "logout"}, c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Logout successful.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(ConfigPath()).find("last_update_check") != std::string::npos, c.checked)
        << ReadFile(ConfigPath());
  }
}

// The program itself (not only the store's library) against the private
// Secret Service that scripts/with-keyring starts: libsecret is opened on first
// use by a binary that carries its own C++ runtime, so the whole way through
// D-Bus is checked here, and another client must see what was saved.
TEST_F(AuthTest, SecretServiceKeepsTheKeyForTheProgram) {
  const char* flag = std::getenv("ORK_TEST_SECRET_SERVICE");
  if (!flag || std::string(flag) != "1" || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    GTEST_SKIP() << "no private Secret Service session; run through scripts/with-keyring";
  }
  const std::map<std::string, std::string> keyring = {{"ORK_KEYRING_BACKEND", "secret-service"}};
  auto lookup = [&] {
    return RunProgram("/usr/bin/secret-tool",
                      {"lookup", "service", "ork_cli", "account", server().host()}, {});
  };

  // Verbose: a store that fails says why (nothing was saved before, so
  // nothing else is printed).
  RunResult login = RunService({"auth", "login", server().apikey(), "-v"}, keyring);
  ASSERT_EQ(login.status, 0) << login.out << login.err;
  EXPECT_EQ(login.out, "Login successful.\n");
  RunResult found = lookup();
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, server().apikey());

  RunResult info = RunService({"auth", "info"}, keyring);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out, InfoText(server().host()));

  RunResult logout = RunService({"auth", "logout"}, keyring);
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.out, "Logout successful.\n");
  EXPECT_EQ(lookup().out, "");
  RunResult after = RunService({"auth", "info"}, keyring);
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(after.err, kNoSaved);
}

}  // namespace
}  // namespace ork::e2e
