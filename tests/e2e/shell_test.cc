// The command shell end to end: help, version, framework messages, exit
// statuses and the local configuration file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "harness.h"

namespace ork::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A fresh file after one run: the hourly update check has stored its time.
// Created with the selection keys; the update check's time added after them.
constexpr const char* kFreshConfig =
    "bucket: \"\"\nenvironment: \"\"\nproject: \"\"\nlast_update_check: \"[0-9]+\"\n";
// The match covers the whole text, so only the digits of the time may vary. The listing is sorted
// by key, which puts last_update_check before project, while the file in kFreshConfig keeps the
// order of creation. An empty value still leaves the two spaces after its colon.
constexpr const char* kFreshShow =
    "Current local config:\n  bucket:  \n  environment:  \n  last_update_check:  [0-9]+\n"
    "  project:  \n";

// Asking for help is a success however it is asked: the text goes to stdout and stderr stays
// empty. The loop looks for "Usage:\n  ork", which begins the usage of the root and of each
// subcommand alike; the runs after it pin the exact wording for the root and for one group.
TEST_F(OrkTest, HelpOfRootAndGroupsExitsZero) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"help"},
                                               {"--help"},
                                               {"-h"},
                                               {"auth"},
                                               {"buckets", "-h"},
                                               {"help", "entries", "sync"},
                                               {"releases", "promotions"}}) {
    // Names the argument list in a failure, since every round of the loop fails at the same source
    // lines.
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = RunOrk(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("Usage:\n  ork"));
  }
  RunResult root = RunOrk({});
  EXPECT_THAT(root.out, StartsWith("ORK is a CLI for interacting with Talven Nimbara.\n\nUsage:\n"
                                   "  ork [command]\n\nAvailable Commands:\n"
                                   "  auth         Authenticate with the Nimbara service\n"));
  // The line breaks at both ends pin the whole line, including the column where the description
  // starts.
  EXPECT_THAT(root.out, HasSubstr("\n      --version             version for ork\n"));
  EXPECT_THAT(root.out, HasSubstr("Use \"ork [command] --help\" for more information"));
  RunResult auth = RunOrk({"auth"});
  EXPECT_THAT(auth.out, HasSubstr("Usage:\n  ork auth [command]\n\nAvailable Commands:\n"
                                  "  info        Display current user info\n"
                                  "  login       Login to access project data and Nimbara "
                                  "services\n"
                                  "  logout      Logout of current account\n"));
}

TEST_F(OrkTest, HelpNeverShowsTheApiKey) {
  // The key is passed through the environment because help text can print an option's default
  // value, and a default filled from the variable would put the key on screen.
  RunResult r = RunOrk({"--help"}, {{"ORK_APIKEY", "secret-key-123"}});
  EXPECT_EQ(r.status, 0);
  // Shows that the option is still listed, so the search for the key does not pass merely because
  // the option is gone from the help.
  EXPECT_THAT(r.out, HasSubstr("--apikey string"));
  EXPECT_EQ(r.out.find("secret-key-123"), std::string::npos);
}

TEST_F(OrkTest, Version) {
  RunResult r = RunOrk({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("ork version ") + ORK_EXPECTED_VERSION + "\n");
  EXPECT_EQ(r.err, "");
}

// A usage error writes nothing to stdout, so a script that captures the output gets no help text
// in it. With -q the usage goes away but the message and exit status 1 stay.
TEST_F(OrkTest, TooFewArgumentsPrintUsageThenTheMessage) {
  RunResult r = RunOrk({"auth", "login"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Usage:\n  ork auth login [apikey] [flags]\n"));
  EXPECT_THAT(r.err, ::testing::EndsWith("\nrequires at least 1 arg(s), only received 0\n"));

  RunResult q = RunOrk({"-q", "auth", "login"});
  EXPECT_EQ(q.status, 1);
  EXPECT_EQ(q.out, "");
  EXPECT_EQ(q.err, "requires at least 1 arg(s), only received 0\n");
}

TEST_F(OrkTest, FrameworkMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A near miss such as "bukets" gets a suggestion, while "frobnicate" resembles no command and
  // gets none. The last two rows differ only in -q and expect the same text: quiet mode does not
  // hide errors.
  const Case cases[] = {
      {{"bukets"}, "unknown command \"bukets\" for \"ork\"\n\nDid you mean this?\n\tbuckets\n\n"},
      {{"buckets", "lst"},
       "unknown command \"lst\" for \"ork buckets\"\n\nDid you mean this?\n\tlist\n\n"},
      {{"frobnicate"}, "unknown command \"frobnicate\" for \"ork\"\n"},
      {{"config", "show", "--foo"}, "unknown flag: --foo\n"},
      {{"config", "show", "-z"}, "unknown shorthand flag: 'z' in -z\n"},
      {{"entries", "list", "--bucket"}, "flag needs an argument: --bucket\n"},
      {{"entries", "sync", "dir", "--timeout", "abc"},
       "invalid argument \"abc\" for \"-t, --timeout\" flag: strconv.ParseInt: parsing \"abc\": "
       "invalid syntax\n"},
      {{"buckets", "permissions", "set", "b1"}, "required flag(s) \"promote_only\" not set\n"},
      {{"-q", "buckets", "permissions", "set", "b1"},
       "required flag(s) \"promote_only\" not set\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Group pre-runs (environment, login) run before required options are
    // checked; give them what they need so that the framework's own message shows.
    RunResult r = RunOrk(c.args, {{"ORK_ENVIRONMENT", "e"}, {"ORK_APIKEY", "k"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Compares all of stderr, so a usage text printed before the message would fail here, unlike
    // for the missing argument of `auth login`.
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(OrkTest, ConfigShowOnAFreshHomeCreatesTheFile) {
  RunResult r = RunOrk({"config", "show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, MatchesRegex(kFreshShow));
  EXPECT_THAT(ReadFile(ConfigPath()), MatchesRegex(kFreshConfig));

  RunResult q = RunOrk({"config", "show", "-q"});
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out, "");
}

// `config clear` empties the keys ork owns in place and keeps the others.
TEST_F(OrkTest, ConfigClearEmptiesTheKeysItOwns) {
  // A check time within the hour, so the update check leaves it alone.
  const std::string checked = std::to_string(std::time(nullptr));
  // "Bucket" is capitalised and "custom" is a key ork does not own, to test how each is treated by
  // show and by clear.
  WriteFile(ConfigPath(), "Bucket: b1\nenvironment: e1\nproject: p1\nlast_update_check: \"" +
                              checked + "\"\ncustom: value\n");
  RunResult show = RunOrk({"config", "show"});
  // Show prints the key in lower case and sorts custom in among the others.
  EXPECT_EQ(show.out,
            "Current local config:\n  bucket:  b1\n  custom:  value\n  environment:  e1\n"
            "  last_update_check:  " +
                checked + "\n  project:  p1\n");
  RunResult r = RunOrk({"config", "clear"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Local config cleared!\n");
  // In the file the capital letter, the order of the lines and the custom value all survive. The
  // check time is emptied too, and the same run must not store a new one.
  EXPECT_EQ(ReadFile(ConfigPath()),
            "Bucket: \"\"\nenvironment: \"\"\nproject: \"\"\nlast_update_check: \"\"\n"
            "custom: value\n");
}

// A variable's value is the run's: the update check's write does not store it.
TEST_F(OrkTest, EnvironmentVariablesAreNotStoredByAWrite) {
  // One variable has a value and the other is set but empty, which must show as an empty value.
  RunResult r = RunOrk({"config", "show"}, {{"ORK_BUCKET", "b-env"}, {"ORK_ENVIRONMENT", ""}});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("  bucket:  b-env\n"));
  EXPECT_THAT(r.out, HasSubstr("  environment:  \n"));
  EXPECT_THAT(ReadFile(ConfigPath()),
              MatchesRegex("bucket: \"\"\nenvironment: \"\"\nproject: \"\"\n"
                           "last_update_check: \"[0-9]+\"\n"));
}

TEST_F(OrkTest, BrokenConfigFileDoesNotStopTheProgram) {
  // The list is never closed, so the file is not valid YAML.
  WriteFile(ConfigPath(), "bucket: [oops\n");
  RunResult r = RunOrk({"config", "show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, MatchesRegex(kFreshShow));
  EXPECT_THAT(r.err, StartsWith("Error reading config file: "));
  // The user's text is kept byte for byte beside the new file, so a typing error does not cost
  // them their settings.
  EXPECT_EQ(ReadFile(ConfigPath() + ".bak"), "bucket: [oops\n");
  EXPECT_THAT(ReadFile(ConfigPath()), MatchesRegex(kFreshConfig));
}

TEST_F(OrkTest, AFailedCommandExitsOneWithItsTextOnStderr) {
  // Options are checked before anything else happens.
  RunResult r = RunOrk({"releases", "promote", "r1", "--timeout=soon"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message names both spellings, "-t, --timeout", although only the long one was given.
  EXPECT_EQ(r.err,
            "invalid argument \"soon\" for \"-t, --timeout\" flag: strconv.ParseInt: parsing "
            "\"soon\": invalid syntax\n");
}

TEST_F(OrkTest, NoHomeFolder) {
  RunOptions options;
  options.env["HOME"] = "";
  options.cwd = "/";
  // Calls RunProgram directly because this run needs its own working directory as well as an empty
  // HOME.
  RunResult r = RunProgram(OrkBinary(), {"config", "show"}, options);
  // Without $HOME the password database supplies the folder; either way the
  // program must not crash.
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
}

}  // namespace
}  // namespace ork::e2e
