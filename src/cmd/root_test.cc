/*
 * Runs the real command tree inside the test process and checks output, errors, the configuration
 * file and the shape of the tree. Parsed options land in process-wide variables such as bucketId,
 * quiet and dryRun, which the tests read after a run; building a new tree puts them back to their
 * defaults. Most tests use the fixture's Run, which builds a tree, loads the configuration and
 * hands back the command's error. Tests of the exit code and of terminal detection call the free
 * function Execute instead, because those steps happen only there.
 */
#include "cmd/root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "cmd/runner.h"
#include "config/registry.h"
#include "support/memory_credential_store.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "util/standard_streams.h"
#include "util/writer.h"

namespace ork::cmd {
namespace {

// Runs commands in-process with a buffer as output, a private HOME and a
// recorded exit instead of the process exit.
class ShellTest : public ::testing::Test {
 protected:
  // The configuration registry is shared by the whole process, so it is reset on both sides of a
  // test to keep bindings and values from leaking into the next one. Execute reports failure
  // through osExit, which is replaced here because a real exit would end the test program.
  void SetUp() override {
    config::Default().Reset();
    osExit = [this](int code) { exit_code_ = code; };
  }
  void TearDown() override { config::Default().Reset(); }
  // Builds a fresh tree, loads the configuration and runs `args`.
  Error Run(const Args& args) {
    // Cleared so that each comparison sees the output of the latest run only.
    out_->clear();
    // The tree stays in root_ after the run on purpose: the registry's bindings hold pointers to
    // this tree's options, and a later config::GetString reads through them.
    root_ = NewRootCommand();
    root_->SetOut(out_);
    auto folder = config::GetDefaultConfigPath();
    EXPECT_TRUE(folder.ok());
    // Loaded after the tree is built, the same order as in the program.
    // ApiKeyDefaultComesFromTheEnvironmentOnly depends on it.
    config::LoadConfig(*folder);
    return root_->Execute(args);
  }
  // Walks down from the root one name at a time. Once a name is not found the result stays null
  // for the rest of the path; an empty path gives the root itself.
  Command* Find(const Args& path) {
    Command* c = root_.get();
    for (const auto& name : path) {
      c = c ? c->FindChild(name) : nullptr;
    }
    return c;
  }
  std::string ConfigFile() { return home_.Read(".config/ork/config.yaml"); }

  ::ork::testing::TempFolder home_{"shell-test"};
  ::ork::testing::ScopedEnv use_home_{"HOME", home_.path()};
  ::ork::testing::ScopedEnv no_bucket_{"ORK_BUCKET", std::nullopt};
  ::ork::testing::ScopedEnv no_environment_{"ORK_ENVIRONMENT", std::nullopt};
  ::ork::testing::ScopedEnv no_project_{"ORK_PROJECT", std::nullopt};
  ::ork::testing::ScopedEnv no_apikey_{"ORK_APIKEY", std::nullopt};
  // One buffer serves all trees of a test; only the root is given it, and commands below find it
  // through OutOrStdout.
  std::shared_ptr<StringWriter> out_ = std::make_shared<StringWriter>();
  std::unique_ptr<Command> root_;
  // Stays -1 as long as osExit has not been called, which tells a clean return from any exit code
  // the program uses.
  int exit_code_ = -1;
};

TEST_F(ShellTest, ConfigShowAndClear) {
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means that the command
  // succeeded.
  ASSERT_FALSE(Run({"config", "show"}));
  EXPECT_EQ(out_->str(), "Current local config:\n  bucket:  \n  environment:  \n  project:  \n");
  // Nothing in this test wrote the file before, so a run that only shows the settings has created
  // it with the three keys empty.
  EXPECT_EQ(ConfigFile(), "bucket: \"\"\nenvironment: \"\"\nproject: \"\"\n");

  // Starts from a file that lacks two of the program's keys and holds one it doesn't know, to
  // cover both cases in one clear.
  home_.Write(".config/ork/config.yaml", "bucket: b\nextra: x\n");
  ASSERT_FALSE(Run({"config", "clear"}));
  EXPECT_EQ(out_->str(), "Local config cleared!\n");
  // The keys the program owns are emptied (the missing ones added after
  // the last key); every other key keeps its value.
  EXPECT_EQ(ConfigFile(), "bucket: \"\"\nextra: x\nenvironment: \"\"\nproject: \"\"\n");

  ASSERT_FALSE(Run({"-q", "config", "show"}));
  EXPECT_EQ(out_->str(), "");
}

TEST_F(ShellTest, QuietSilencesUsageButNotTheError) {
  Error err = Run({"auth", "login"});
  EXPECT_EQ(err.Text(), "requires at least 1 arg(s), only received 0");
  // rfind with start position 0 can match only at the beginning, so this checks that the output
  // starts with the usage text and leaves the rest open.
  EXPECT_EQ(out_->str().rfind("Usage:\n  ork auth login [apikey] [flags]\n\nFlags:\n", 0), 0u)
      << out_->str();
  // The option comes after the point where the argument is missing and still takes effect: options
  // are parsed before the arguments are counted, so PrintUsage already sees quiet set.
  err = Run({"auth", "login", "-q"});
  EXPECT_EQ(err.Text(), "requires at least 1 arg(s), only received 0");
  EXPECT_EQ(out_->str(), "");
}

TEST_F(ShellTest, PreRunWriters) {
  // An embedding caller's writer stays; no SyncWriter is installed.
  ASSERT_FALSE(Run({"config", "show"}));
  // The writer was set on the root, so the command's own slot stays empty while the lookup through
  // its parents finds the buffer.
  Command* show = Find({"config", "show"});
  EXPECT_EQ(show->out(), nullptr);
  EXPECT_EQ(show->OutOrStdout(), out_);

  // Without a writer the command prints through a SyncWriter over stdout.
  root_ = NewRootCommand();
  // This tree gets no SetOut, so no writer is found on the way up. rootCommandPreRun is called
  // directly, without parsing, which is why the test sets `quiet` by hand.
  Command& cmd = *root_->FindChild("config")->FindChild("show");
  quiet = false;
  ASSERT_FALSE(rootCommandPreRun(cmd, {}));
  auto* sync = dynamic_cast<SyncWriter*>(cmd.out().get());
  ASSERT_NE(sync, nullptr);
  // The SyncWriter wraps the shared standard output writer and doesn't open one of its own.
  EXPECT_EQ(sync->inner(), StdoutWriter());

  // Quiet: everything is dropped.
  quiet = true;
  // The pre-run above left its SyncWriter in this command. Without clearing it, the next pre-run
  // would meet a writer that is already set.
  cmd.SetOut(nullptr);
  ASSERT_FALSE(rootCommandPreRun(cmd, {}));
  EXPECT_NE(dynamic_cast<DiscardWriter*>(cmd.out().get()), nullptr);
  // A process-wide variable, put back so that it doesn't silence what runs later.
  quiet = false;
}

// What each group needs is settled before any of its verbs runs, in the
// order of its need: the scope checks that need no service come first
// where the group asks for a project or an environment, the login first
// where it asks for a bucket.
TEST_F(ShellTest, EachGroupIsSetUpByWhatItNeeds) {
  ::ork::testing::ScopedCredentialStore no_saved_key{
      std::make_shared<::ork::testing::MemoryCredentialStore>()};
  // With the empty store above and ORK_APIKEY removed by the fixture, a key can come only from
  // --apikey in the row itself.
  const std::string no_key =
      "No saved credentials found. Run 'auth login' to login to your account.";
  // The rows work in pairs. `environments list` has neither project nor key and reports the
  // project; once --project is given, the missing key is what remains. `entries list` has neither
  // bucket nor key and reports the key first, and only `badges list`, which brings a key, gets as
  // far as the missing bucket.
  const std::pair<Args, std::string> cases[] = {
      {{"environments", "list"},
       "error: required flag(s) 'project' not set. Use --project to provide project"},
      {{"environments", "list", "--project", "p"}, no_key},
      {{"buckets", "list", "p"},
       "error: required flag(s) 'environment' not set. Use --environment to provide "
       "environment, or run 'config set environment' to set current environment first"},
      {{"buckets", "list", "p", "--environment", "e"}, no_key},
      {{"entries", "list"}, no_key},
      {{"releases", "list", "--bucket", "b"}, no_key},
      {{"badges", "list", "--apikey", "k"},
       "Error: required flag(s) 'bucket' not set. Use --bucket to provide bucket, or run "
       "'config set bucket' to set current bucket first."},
  };
  for (const auto& [args, want] : cases) {
    // Adds the row's arguments to a failure message, which would otherwise not tell which case
    // failed.
    SCOPED_TRACE(::testing::PrintToString(args));
    Error err = Run(args);
    EXPECT_EQ(err.Text(), want);
  }
  // No set-up at all: the command keeps the writer it was given.
  ASSERT_FALSE(Run({"completion", "bash"}));
  EXPECT_EQ(Find({"completion", "bash"})->out(), nullptr);
}

TEST_F(ShellTest, SelectionOptionsShareOneValueAndBindToTheLastOption) {
  // The run is expected to fail, but only after its options were parsed, so the variables checked
  // below already hold their values.
  ASSERT_TRUE(Run({"entries", "list", "--bucket", "b1", "--environment=e1", "--dryrun"}));
  EXPECT_EQ(bucketId, "b1");
  EXPECT_EQ(environmentID, "e1");
  EXPECT_TRUE(dryRun);
  // The key is bound to the releases group's option, not the entries one.
  EXPECT_EQ(config::GetString("bucket"), "");

  ASSERT_TRUE(Run({"releases", "list", "-b", "b2"}));
  EXPECT_EQ(bucketId, "b2");
  // The --dryrun of the run before is gone because the new tree put the variable back to its
  // default.
  EXPECT_FALSE(dryRun);
  EXPECT_EQ(config::GetString("bucket"), "b2");
  // The option's value is this run's: a write stores only the keys it sets.
  config::WriteConfig();
  // "b2" was visible through GetString a moment ago, yet the stored bucket is still empty.
  EXPECT_EQ(ConfigFile(), "bucket: \"\"\nenvironment: \"\"\nproject: \"\"\n");

  // `releases create` declares its own --dryrun, apart from the one of the entries group, and both
  // fill the same variable.
  ASSERT_TRUE(Run({"releases", "create", "--dryrun"}));
  EXPECT_TRUE(dryRun);
  ASSERT_TRUE(Run({"environments", "list", "--project", "p"}));
  EXPECT_EQ(projectID, "p");
  // The last option named "project" in the tree is the one of the environments group, so the key
  // follows it in this run.
  EXPECT_EQ(config::GetString("project"), "p");
  ASSERT_TRUE(Run({"config", "set", "bucket", "x", "--environment", "e3"}));
  EXPECT_EQ(environmentID, "e3");
}

TEST_F(ShellTest, ApiKeyDefaultComesFromTheEnvironmentOnly) {
  // Set before Run, because the option's default is read while the tree is being built.
  setenv("ORK_APIKEY", "k-from-env", 1);
  ASSERT_FALSE(Run({"auth", "--help"}));
  EXPECT_EQ(apikey, "k-from-env");
  // The help text lists options with their defaults; this one is hidden, so the key must not turn
  // up in the output.
  EXPECT_EQ(out_->str().find("k-from-env"), std::string::npos);
  unsetenv("ORK_APIKEY");
  home_.Write(".config/ork/config.yaml", "apikey: k-from-file\n");
  ASSERT_FALSE(Run({"auth", "--help"}));
  // The file does hold a key, but it is loaded after the option took its default, so the value
  // stays empty.
  EXPECT_EQ(apikey, "");
}

TEST_F(ShellTest, VersionAndItsFallback) {
  ASSERT_FALSE(Run({"--version"}));
  EXPECT_EQ(out_->str(), "ork version " + Version + "\n");
  // Only the root carries a version, so the option is unknown to the groups below it.
  EXPECT_EQ(Run({"auth", "--version"}).Text(), "unknown flag: --version");
  // NewRootCommand writes the fallback into the global Version when it finds it empty, so the
  // original has to be saved here and put back at the end.
  std::string saved = Version;
  Version.clear();
  ASSERT_FALSE(Run({"--version"}));
  EXPECT_EQ(out_->str(), "ork version 0.0.1-local\n");
  Version = saved;
}

TEST_F(ShellTest, ExecuteReportsFailureThroughOsExit) {
  root_ = NewRootCommand();
  root_->SetOut(out_);
  Execute(*root_, {"config", "show"});
  // A successful run returns without calling osExit at all, not with code 0.
  EXPECT_EQ(exit_code_, -1);
  // The same tree is used again. The replaced osExit returns, so Execute comes back to the test
  // after the failure.
  Execute(*root_, {"nosuch"});
  EXPECT_EQ(exit_code_, 1);
}

TEST_F(ShellTest, InteractiveFollowsStandardOutputUnlessGiven) {
  struct Case {
    bool character_device;  // what standard output is
    Args args;
    bool want;
  };
  // Execute looks at standard output before it parses the options, so an explicit -i or
  // --interactive has the last word. Row one has no option and turns false; row two has the same
  // output, and its -i turns the value back to true.
  const Case cases[] = {
      {false, {"config", "show"}, false},
      {false, {"config", "show", "-i"}, true},
      {false, {"-i=true", "config", "show"}, true},
      {true, {"config", "show"}, true},
      {true, {"config", "show", "--interactive=false"}, false},
  };
  for (const auto& c : cases) {
    // In place before Execute looks at the stream, and undone at the end of each pass, so that
    // rows don't affect each other.
    ScopedStandardStreams streams({.output_character_device = c.character_device});
    // detectInteractive only ever turns the value off. The true expected for a character device
    // comes from the default that a fresh tree restores.
    root_ = NewRootCommand();
    root_->SetOut(out_);
    Execute(*root_, c.args);
    EXPECT_EQ(interactive, c.want) << ::testing::PrintToString(c.args);
  }
}

TEST_F(ShellTest, RequiredPromoteOnly) {
  // Required options are checked after the group's pre-run, which needs an
  // environment and a key; the key is not checked before a request is made.
  setenv("ORK_ENVIRONMENT", "9b2f1c4e-0000-4000-8000-000000000001", 1);
  setenv("ORK_APIKEY", "unused-key", 1);
  // The argument "b" satisfies the count of one, which leaves the missing option as the only thing
  // to complain about.
  Error err = Run({"buckets", "permissions", "set", "b", "--apikey", "unused-key"});
  unsetenv("ORK_ENVIRONMENT");
  unsetenv("ORK_APIKEY");
  EXPECT_EQ(err.Text(), "required flag(s) \"promote_only\" not set");
}

// The whole tree: path, short help, least argument count (-1: any; -2: a
// group) and the command's own options as "name/short/type/default".
struct TreeRow {
  Args path;
  const char* short_help;
  int min_args;
  // Must be written in sorted order, as the test sorts what it collects. The whole strings are
  // compared, so "exclude-from//string/" precedes "exclude/e/stringArray/" because '-' sorts
  // before '/'.
  std::vector<std::string> options;
};

TEST_F(ShellTest, WholeTree) {
  const TreeRow rows[] = {
      {{"auth"}, "Authenticate with the Nimbara service", -2, {}},
      {{"auth", "info"}, "Display current user info", -1, {"json//bool/false"}},
      {{"auth", "login"},
       "Login to access project data and Nimbara services",
       1,
       {"with-token//bool/false"}},
      {{"auth", "logout"}, "Logout of current account", -1, {}},
      {{"badges"}, "Manage badges for a release", -2, {"bucket/b/string/", "environment//string/"}},
      {{"badges", "add"}, "Add a badge to a release", 2, {"json//bool/false"}},
      {{"badges", "remove"}, "Remove a badge", 1, {"json//bool/false"}},
      {{"badges", "list"}, "List badges in the current bucket", 0, {"json//bool/false"}},
      {{"buckets"}, "Manage buckets for a project", -2, {"environment//string/"}},
      {{"buckets", "list"}, "List buckets for a project", 1, {"json//bool/false"}},
      {{"buckets", "create"},
       "Create bucket for a project",
       2,
       {"description/d/string/", "json//bool/false", "private/p/bool/false"}},
      {{"buckets", "info"}, "Get bucket info", 1, {"json//bool/false"}},
      {{"buckets", "delete"}, "Delete bucket", 1, {"json//bool/false"}},
      {{"buckets", "permissions"}, "Manage permissions for a bucket", -2, {}},
      {{"buckets", "permissions", "set"},
       "Set current bucket as promote_only or not",
       1,
       {"json//bool/false", "promote_only/p/bool/false"}},
      {{"completion"}, "Generate the completion script for a shell", -2, {}},
      {{"completion", "bash"}, "Generate the completion script for bash", -1, {}},
      {{"completion", "zsh"}, "Generate the completion script for zsh", -1, {}},
      {{"completion", "fish"}, "Generate the completion script for fish", -1, {}},
      {{"config"}, "Manage local config options", -2, {}},
      {{"config", "show"}, "Show current local configuration options", -1, {"json//bool/false"}},
      {{"config", "clear"}, "Clear all local configuration options", -1, {"json//bool/false"}},
      {{"config", "set"}, "Set local config options", -2, {}},
      {{"config", "set", "environment"},
       "Set environment as current",
       1,
       {"json//bool/false", "project//string/"}},
      {{"config", "set", "bucket"},
       "Set bucket as current",
       1,
       {"environment//string/", "json//bool/false"}},
      {{"entries"},
       "Manage Entries for current bucket",
       -2,
       {"bucket/b/string/", "dryrun//bool/false", "environment//string/"}},
      {{"entries", "list"}, "List Entries for current bucket", 0, {"json//bool/false"}},
      {{"entries", "copy"},
       "Create Entry for current bucket from a local file",
       2,
       {"json//bool/false", "labels/l/string/", "metadata/m/string/", "retry//int/3",
        "timeout/t/int/0"}},
      {{"entries", "update"},
       "Update Entry for current bucket",
       1,
       {"content-type//string/", "json//bool/false", "labels/l/string/", "metadata/m/string/"}},
      {{"entries", "info"},
       "Get Entry info from current bucket",
       1,
       {"json//bool/false", "version/V/string/"}},
      {{"entries", "download"},
       "Download Entry content from current bucket",
       1,
       {"continue/c/bool/false", "json//bool/false", "output/o/string/", "timeout/t/int/0",
        "version/V/string/"}},
      {{"entries", "delete"}, "Delete Entry from current bucket", 1, {"json//bool/false"}},
      {{"entries", "sync"},
       "Sync Entries from local directory for current bucket",
       1,
       {"badge//string/", "delete/d/bool/false", "exclude-from//string/", "exclude/e/stringArray/",
        "follow-links//bool/false", "include//stringArray/", "json//bool/false",
        "max-delete//string/", "rehash//bool/false", "release-metadata/m/string/",
        "release-notes/n/string/", "release/r/bool/false", "retry//int/3", "retype//bool/false",
        "timeout/t/int/0", "workers//int/8"}},
      {{"entries", "verify"},
       "Compare a local directory with the current bucket or a release",
       1,
       {"exclude-from//string/", "exclude/e/stringArray/", "follow-links//bool/false",
        "from-release//string/", "include//stringArray/", "json//bool/false", "rehash//bool/false",
        "workers//int/8"}},
      {{"entries", "pull"},
       "Pull Entries of current bucket into local directory",
       1,
       {"delete/d/bool/false", "exclude-from//string/", "exclude/e/stringArray/",
        "from-release//string/", "include//stringArray/", "json//bool/false", "max-delete//string/",
        "rehash//bool/false", "retry//int/3", "timeout/t/int/0", "workers//int/8"}},
      {{"environments"}, "View environments", -2, {"project//string/"}},
      {{"environments", "list"}, "List environments for given project", -1, {"json//bool/false"}},
      {{"releases"},
       "Manage Releases for current bucket",
       -2,
       {"bucket/b/string/", "environment//string/"}},
      {{"releases", "list"}, "List Releases for current bucket", -1, {"json//bool/false"}},
      {{"releases", "create"},
       "Create Release from latest version of current bucket",
       -1,
       {"badge//string/", "dryrun//bool/false", "json//bool/false", "metadata/m/string/",
        "notes/n/string/", "timeout/t/int/0"}},
      {{"releases", "update"},
       "Update an existing Release",
       1,
       {"json//bool/false", "notes/n/string/"}},
      {{"releases", "info"}, "Get Release info for specific release", 1, {"json//bool/false"}},
      {{"releases", "promote"},
       "Promote release to another bucket",
       1,
       {"json//bool/false", "notes/n/string/", "target_bucket//string/",
        "target_environment//string/", "timeout/t/int/60"}},
      {{"releases", "promotions"}, "manage promotions", -2, {}},
      {{"releases", "promotions", "status"},
       "Check promotion status",
       1,
       {"json//bool/false", "timeout/t/int/60"}},
  };
  // Built without running a command, so the options hold their defaults and the help command that
  // Execute adds is not part of the tree.
  root_ = NewRootCommand();
  root_->SetOut(out_);
  size_t count = 0;
  // Counts groups and verbs at every depth, but not the root. It is a std::function because the
  // lambda has to call itself.
  std::function<void(Command&)> count_all = [&](Command& c) {
    for (const auto& child : c.commands()) {
      ++count;
      count_all(*child);
    }
  };
  count_all(*root_);
  // Catches a command that was added to the tree without a row here; the loop below catches the
  // reverse, a row whose command is gone.
  EXPECT_EQ(count, std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.path));
    Command* c = Find(row.path);
    // Stops the test here, since the checks below use the pointer.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->short_help, row.short_help);
    EXPECT_EQ(c->Runnable(), row.min_args != -2);
    // A checker is expected for 0 as well as for positive counts. Rows with -1 must have none, and
    // so take any number of arguments.
    EXPECT_EQ(static_cast<bool>(c->args), row.min_args >= 0);
    if (row.min_args > 0) {
      // An Error without a failure has the text "<nil>", so exactly the least count must be
      // accepted and one less refused. For a least count of 2, two copies of "x" pass and one
      // fails. Zero is left out of this block because there is no smaller count to try.
      EXPECT_TRUE(c->args(*c, Args(row.min_args, "x")).Text() == "<nil>");
      EXPECT_TRUE(c->args(*c, Args(row.min_args - 1, "x")));
    }
    // Every entries verb refuses arguments beyond the ones it uses.
    if (row.path.size() == 2 && row.path[0] == "entries") {
      // For these verbs the least count is also the most. `entries list` with 0 is tried with one
      // argument and must answer "accepts at most 0 arg(s), received 1". The path length of 2
      // keeps out the group's own row, whose count is -2.
      EXPECT_EQ(c->args(*c, Args(row.min_args + 1, "x")).Text(),
                "accepts at most " + std::to_string(row.min_args) + " arg(s), received " +
                    std::to_string(row.min_args + 1));
    }
    std::vector<std::string> got;
    // Covers what the command declares itself, both persistent and its own. Options inherited from
    // a parent don't appear, which is why "bucket" stands in the group's row and not in those of
    // its verbs.
    for (const auto* set : {&c->PersistentFlags(), &c->Flags()}) {
      for (const auto& o : set->options()) {
        if (o->name() == "help") continue;
        // Bool options get their name from the enum value here, without asking TypeName, so the
        // rows can say "bool".
        std::string type =
            o->type() == shell::OptionType::kBool ? "bool" : std::string(o->TypeName());
        // An option without a short form leaves its field empty. --bucket with 'b' and an empty
        // default gives "bucket/b/string/", and --environment gives "environment//string/".
        got.push_back(o->name() + "/" + (o->shorthand() ? std::string(1, o->shorthand()) : "") +
                      "/" + type + "/" + o->default_text());
      }
    }
    // Takes the order of declaration out of the comparison, so moving an option within its group
    // doesn't break the test.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, row.options);
  }
}

}  // namespace
}  // namespace ork::cmd
