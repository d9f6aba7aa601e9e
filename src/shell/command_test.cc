/*
 * Exercises a command tree from the outside: parsing of options and positionals, the order of
 * hooks, help and version text, output writers and suggestions. Most tests build a fresh Tree,
 * hand a command line to Execute on its root, then compare the returned Error, the captured output
 * and what the options and hooks left in the Tree's fields. An Error that tests false means
 * success. Expected messages and help screens are compared as exact text, so a change of wording,
 * order or spacing in the library shows up here.
 */
#include "shell/command.h"

#include <gtest/gtest.h>

#include <memory>

#include "shell/helpers.h"

namespace ork::shell {
namespace {

// A small tree: app (persistent -q, --name) > grp (persistent -b/--bucket) >
// leaf (local -t, -n, -d) and other (its own local --bucket writing the same
// variable).
struct Tree {
  // The options write into these fields through addresses taken in the constructor, and the hooks
  // capture this. A Tree must therefore stay where it was built; moving one would leave both
  // pointing at the old object.
  bool quiet = false;
  std::string name;
  std::string bucket;  // shared by both --bucket options
  int64_t timeout = 0;
  std::string notes;
  bool del = false;
  Args ran_args;
  // Name of the command whose run hook was called. Empty means that none was, which the error and
  // help tests rely on.
  std::string ran;
  // Hook calls in the order they happened. The run of other adds no entry here, unlike that of
  // leaf.
  std::vector<std::string> trace;
  std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>();
  // Owns the whole tree; the three raw pointers below point into it. Declared after the option
  // fields, so it is destroyed before the variables its options refer to.
  std::unique_ptr<Command> root;
  Command* grp = nullptr;
  Command* leaf = nullptr;
  Command* other = nullptr;

  Tree() {
    root = std::make_unique<Command>("app", "The app.", "The app, long.");
    root->version = "1.2.3";
    root->PersistentFlags().Bool("quiet", 'q', &quiet, false, "Be quiet");
    root->PersistentFlags().String("name", 0, &name, "", "A name");
    // Receives the command about to run, not the one the hook is set on: for "app grp leaf" the
    // entry is "root-pre:leaf".
    root->persistent_pre_run = [this](Command& c, const Args&) {
      trace.push_back("root-pre:" + c.Name());
      return Error();
    };
    grp = &root->AddCommand(std::make_unique<Command>("grp", "A group"));
    grp->PersistentFlags().String("bucket", 'b', &bucket, "", "REQUIRED: bucket ID");
    // Just the first word becomes the name; "[x]" shows up again in the usage line of the help.
    leaf = &grp->AddCommand(std::make_unique<Command>("leaf [x]", "A leaf"));
    leaf->Flags().Int64("timeout", 't', &timeout, 0, "Timeout");
    leaf->Flags().String("notes", 'n', &notes, "", "Notes");
    leaf->Flags().Bool("delete", 'd', &del, false, "Delete");
    leaf->run = [this](Command& c, const Args& a) {
      ran = c.Name();
      ran_args = a;
      trace.push_back("run");
      return Error();
    };
    other = &root->AddCommand(std::make_unique<Command>("other", "Other"));
    // A shorthand of 0 means there is none, so "other -b x" is an unknown shorthand even though
    // grp has a -b for the same variable.
    other->Flags().String("bucket", 0, &bucket, "", "bucket too");
    other->run = [this](Command& c, const Args& a) {
      ran = c.Name();
      ran_args = a;
      return Error();
    };
    // Set on the root alone; subcommands find this writer through their parents.
    root->SetOut(out);
  }
};

// One command line and the complete state expected after it. Checking all fields for each row also
// catches a value that lands in the wrong option.
struct ParseOk {
  Args args;
  Args positionals;
  int64_t timeout;
  std::string notes;
  bool del;
  bool quiet;
  std::string bucket;
};

TEST(CommandParse, Forms) {
  // Rows worth knowing: in "-dqnhello" d and q are booleans, so n takes the rest, "hello". "-t -3"
  // and "--notes --delete" take the next word as the value even though it starts with a dash, so
  // del stays false in the latter. "0x10" is read as hexadecimal, giving 16. Of "-q --quiet=false"
  // the last one wins. In "-b bk grp leaf x" the root has no -b itself, yet "bk" must not be
  // mistaken for a subcommand.
  const ParseOk cases[] = {
      {{"grp", "leaf", "--timeout=5", "a"}, {"a"}, 5, "", false, false, ""},
      {{"grp", "leaf", "--timeout", "6"}, {}, 6, "", false, false, ""},
      {{"grp", "leaf", "-t", "7"}, {}, 7, "", false, false, ""},
      {{"grp", "leaf", "-t8"}, {}, 8, "", false, false, ""},
      {{"grp", "leaf", "-t=9"}, {}, 9, "", false, false, ""},
      {{"grp", "leaf", "-t", "0x10"}, {}, 16, "", false, false, ""},
      {{"grp", "leaf", "-t", "-3"}, {}, -3, "", false, false, ""},
      {{"grp", "leaf", "-dq"}, {}, 0, "", true, true, ""},
      {{"grp", "leaf", "-dqnhello"}, {}, 0, "hello", true, true, ""},
      {{"grp", "leaf", "-q", "--quiet=false"}, {}, 0, "", false, false, ""},
      {{"grp", "leaf", "--delete=0"}, {}, 0, "", false, false, ""},
      {{"grp", "leaf", "a", "-d", "b", "--", "-q", "--x"},
       {"a", "b", "-q", "--x"},
       0,
       "",
       true,
       false,
       ""},
      {{"-b", "bk", "grp", "leaf", "x"}, {"x"}, 0, "", false, false, "bk"},
      {{"grp", "--bucket=b1", "leaf"}, {}, 0, "", false, false, "b1"},
      {{"grp", "leaf", "-", "--notes="}, {"-"}, 0, "", false, false, ""},
      {{"grp", "leaf", "--notes", "--delete"}, {}, 0, "--delete", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new tree per row, because option values, changed marks and the trace would otherwise carry
    // over.
    Tree t;
    Error err = t.root->Execute(c.args);
    // A failed ASSERT returns from the test, so the rows after it are not tried.
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(t.ran, "leaf");
    EXPECT_EQ(t.ran_args, c.positionals);
    EXPECT_EQ(t.timeout, c.timeout);
    EXPECT_EQ(t.notes, c.notes);
    EXPECT_EQ(t.del, c.del);
    EXPECT_EQ(t.quiet, c.quiet);
    EXPECT_EQ(t.bucket, c.bucket);
  }
}

TEST(CommandParse, Errors) {
  // "-dz" is reported as "-z" because d has already been consumed. The twenty-digit number is well
  // formed but above the int64 limit of about 9.2e18, hence "out of range" rather than "invalid
  // syntax". "he" suggests help, a command that Tree never adds itself.
  const std::pair<Args, std::string> cases[] = {
      {{"grp", "leaf", "--foo"}, "unknown flag: --foo"},
      {{"grp", "leaf", "-z"}, "unknown shorthand flag: 'z' in -z"},
      {{"grp", "leaf", "-dz"}, "unknown shorthand flag: 'z' in -z"},
      {{"grp", "leaf", "--bucket"}, "flag needs an argument: --bucket"},
      {{"grp", "leaf", "-b"}, "flag needs an argument: 'b' in -b"},
      {{"grp", "leaf", "--timeout", "abc"},
       "invalid argument \"abc\" for \"-t, --timeout\" flag: strconv.ParseInt: parsing \"abc\": "
       "invalid syntax"},
      {{"grp", "leaf", "-t", "99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-t, --timeout\" flag: strconv.ParseInt: "
       "parsing \"99999999999999999999\": value out of range"},
      {{"grp", "leaf", "--quiet=maybe"},
       "invalid argument \"maybe\" for \"-q, --quiet\" flag: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax"},
      {{"grp", "leaf", "---x"}, "bad flag syntax: ---x"},
      {{"other", "-b", "x"}, "unknown shorthand flag: 'b' in -b"},
      {{"grp", "lef"}, "unknown command \"lef\" for \"app grp\"\n\nDid you mean this?\n\tleaf\n"},
      {{"nope"}, "unknown command \"nope\" for \"app\""},
      {{"--foo", "grp", "leaf"}, "unknown flag: --foo"},
      {{"grp", "leaf", "--foo", "x"}, "unknown flag: --foo"},
      {{"he"}, "unknown command \"he\" for \"app\"\n\nDid you mean this?\n\thelp\n"},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Tree t;
    Error err = t.root->Execute(args);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), text);
    EXPECT_TRUE(t.ran.empty());
  }
}

TEST(CommandParse, SharedValueAndChangedFlags) {
  Tree t;
  ASSERT_FALSE(t.root->Execute({"other", "--bucket", "shared"}));
  EXPECT_EQ(t.bucket, "shared");
  // Both options write the same variable, but the changed mark belongs to the option that was
  // given.
  EXPECT_TRUE(t.other->LookupFlag("bucket")->changed());
  EXPECT_FALSE(t.grp->LookupFlag("bucket")->changed());
  // The group's persistent option is the one its children see.
  EXPECT_EQ(t.leaf->LookupFlag("bucket"), t.grp->PersistentFlags().Lookup("bucket"));
  EXPECT_EQ(t.leaf->LookupShortFlag('q'), t.root->PersistentFlags().Lookup("quiet"));
  // Lookup goes from a command up to its ancestors, never down: the root does not see an option of
  // its group.
  EXPECT_EQ(t.root->LookupFlag("bucket"), nullptr);
}

// A repeatable option keeps every value, whole and in order, commas and
// all; given once it is exactly that one value.
TEST(CommandParse, RepeatableOptionKeepsEveryValue) {
  const std::pair<Args, std::vector<std::string>> cases[] = {
      {{"grp", "leaf"}, {}},
      {{"grp", "leaf", "-e", "a"}, {"a"}},
      {{"grp", "leaf", "-e", "css/a.css", "--exclude=*.map", "-e*,x"},
       {"css/a.css", "*.map", "*,x"}},
      {{"grp", "leaf", "--exclude", ""}, {""}},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Tree t;
    // Starts non-empty to show that defining the option clears the variable.
    std::vector<std::string> got = {"stale"};
    Option& o = t.leaf->Flags().Strings("exclude", 'e', &got, "Exclude");
    EXPECT_TRUE(got.empty()) << "defining it empties the list";
    ASSERT_FALSE(t.root->Execute(args));
    EXPECT_EQ(got, want);
    // An explicit empty value still counts as given: {""} has one entry, so changed is expected to
    // be true there.
    EXPECT_EQ(o.changed(), !want.empty());
  }
}

TEST(CommandExecute, OrderAndNearestPreRun) {
  Tree t;
  // The nearest hook replaces the root's instead of adding to it, so no "root-pre" entry appears
  // in the trace below.
  t.grp->persistent_pre_run = [&t](Command& c, const Args&) {
    t.trace.push_back("grp-pre:" + c.Name());
    return Error();
  };
  // Positionals are checked before any pre-run hook, so a wrong count is refused before those
  // hooks take effect.
  t.leaf->args = [&t](Command&, const Args&) {
    t.trace.push_back("args");
    return Error();
  };
  ASSERT_FALSE(t.root->Execute({"grp", "leaf"}));
  EXPECT_EQ(t.trace, (std::vector<std::string>{"args", "grp-pre:leaf", "run"}));

  Tree u;  // without a group hook the root's runs, given the running command
  ASSERT_FALSE(u.root->Execute({"grp", "leaf"}));
  EXPECT_EQ(u.trace, (std::vector<std::string>{"root-pre:leaf", "run"}));
}

TEST(CommandExecute, HelpVersionAndGroupsSkipTheRun) {
  for (const Args& args : {Args{"grp", "leaf", "--help"}, Args{"grp", "leaf", "-h", "--bogus=1"},
                           Args{"--version"}, Args{"grp"}, Args{}, Args{"help", "grp", "leaf"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Tree t;
    Error err = t.root->Execute(args);
    // The word count singles out the "--bogus=1" row, the one with four words. Another four-word
    // row added to the list would be expected to fail as well.
    if (args.size() == 4) {  // an unknown flag fails before help is looked at
      EXPECT_TRUE(err);
      continue;
    }
    EXPECT_FALSE(err) << err.Text();
    EXPECT_TRUE(t.ran.empty());
    EXPECT_FALSE(t.out->str().empty());
  }
  Tree v;
  ASSERT_FALSE(v.root->Execute({"--version"}));
  EXPECT_EQ(v.out->str(), "app version 1.2.3\n");
  EXPECT_TRUE(v.trace.empty());  // no pre-run
  Tree w;
  // The version option is not inherited: it exists on the root, where version is set, and a leaf
  // rejects it.
  EXPECT_EQ(w.root->Execute({"grp", "leaf", "--version"}).Text(), "unknown flag: --version");
}

TEST(CommandExecute, RequiredFlagsAfterPreRun) {
  Tree t;
  // Marked in the order notes, delete, while the message lists them by name.
  t.leaf->Flags().Lookup("notes")->MarkRequired();
  t.leaf->Flags().Lookup("delete")->MarkRequired();
  Error err = t.root->Execute({"grp", "leaf"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "required flag(s) \"delete\", \"notes\" not set");
  // The root's pre-run has already happened when the check fails; the run has not.
  EXPECT_EQ(t.trace, (std::vector<std::string>{"root-pre:leaf"}));
  Tree u;
  u.leaf->Flags().Lookup("delete")->MarkRequired();
  // What counts is that the option was given, not its value: false satisfies the requirement.
  EXPECT_FALSE(u.root->Execute({"grp", "leaf", "--delete=false"}));
  EXPECT_EQ(u.ran, "leaf");
}

TEST(CommandHelp, LeafSnapshot) {
  Tree t;
  ASSERT_FALSE(t.root->Execute({"grp", "leaf", "--help"}));
  // Options are sorted by name, and each block is padded to its own widest entry plus three
  // spaces. Persistent options of grp and app share the Global Flags block. Defaults that are
  // empty, zero or false are not shown.
  EXPECT_EQ(t.out->str(),
            "A leaf\n"
            "\n"
            "Usage:\n"
            "  app grp leaf [x] [flags]\n"
            "\n"
            "Flags:\n"
            "  -d, --delete         Delete\n"
            "  -h, --help           help for leaf\n"
            "  -n, --notes string   Notes\n"
            "  -t, --timeout int    Timeout\n"
            "\n"
            "Global Flags:\n"
            "  -b, --bucket string   REQUIRED: bucket ID\n"
            "      --name string     A name\n"
            "  -q, --quiet           Be quiet\n");
}

TEST(CommandHelp, GroupSnapshotAndDefaults) {
  Tree t;
  int64_t retry = 0;
  bool on = true;
  std::string secret;
  t.root->Flags().Int64("retry", 0, &retry, 3, "Retries");
  t.root->Flags().Bool("on", 0, &on, true, "On");
  // The default must stay out of the help text; compare the "(default 3)" shown for retry.
  t.root->Flags().String("secret", 0, &secret, "s3cret", "Key").HideDefault();
  // The root has no run, so an empty command line prints its help and succeeds. At the root its
  // persistent options are listed under Flags, with no Global Flags block.
  ASSERT_FALSE(t.root->Execute({}));
  EXPECT_EQ(t.out->str(),
            "The app, long.\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  grp         A group\n"
            "  help        Help about any command\n"
            "  other       Other\n"
            "\n"
            "Flags:\n"
            "  -h, --help            help for app\n"
            "      --name string     A name\n"
            "      --on              On (default true)\n"
            "  -q, --quiet           Be quiet\n"
            "      --retry int       Retries (default 3)\n"
            "      --secret string   Key\n"
            "  -v, --version         version for app\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

TEST(CommandHelp, ReplacedUsagePrinterGovernsHelpAndMinArgs) {
  Tree t;
  bool silent = true;
  // Set on the root but in force for leaf too.
  t.root->SetUsageFunc([&silent](Command& c) -> Error {
    if (silent) return Error();
    c.Print(c.DefaultUsageText());
    return Error();
  });
  t.leaf->args = MinArgs(1);
  Error err = t.root->Execute({"grp", "leaf"});
  EXPECT_EQ(err.Text(), "requires at least 1 arg(s), only received 0");
  // Must come before the next Execute, which writes to the same buffer. The error is handed back
  // to the caller, not printed.
  EXPECT_EQ(t.out->str(), "");
  ASSERT_FALSE(t.root->Execute({"grp", "leaf", "--help"}));
  // Help prints the description and a blank line itself, then leaves the rest to the usage
  // function, which is silent here.
  EXPECT_EQ(t.out->str(), "A leaf\n\n");
}

TEST(CommandHelp, UnknownHelpTopic) {
  Tree t;
  ASSERT_FALSE(t.root->Execute({"help", "zzz"}));
  // rfind with position 0 can match only at the very start, so this is a prefix check and the rest
  // of the help may vary.
  EXPECT_EQ(t.out->str().rfind("Unknown help topic [`zzz`]\nUsage:\n  app [command]", 0), 0u)
      << t.out->str();
}

TEST(CommandOutput, WriterInheritance) {
  Command root("r", "R");
  Command& child = root.AddCommand(std::make_unique<Command>("c", "C"));
  EXPECT_EQ(child.OutOrStderr(), StderrWriter());
  EXPECT_EQ(child.OutOrStdout(), StdoutWriter());
  auto buf = std::make_shared<StringWriter>();
  // Set after the child was added, so the child has to look up its writer when it prints, not when
  // it joins the tree.
  root.SetOut(buf);
  child.Printf("%s=%d\n", "n", 3);
  child.Println("line");
  child.Print("x");
  EXPECT_EQ(buf->str(), "n=3\nline\nx");
}

TEST(Suggestions, DistanceAndPrefix) {
  // Three edits: k to s, e to i, and a g at the end.
  EXPECT_EQ(LevenshteinDistance("kitten", "sitting"), 3);
  EXPECT_EQ(LevenshteinDistance("BUCKETS", "buckets"), 0);
  Command root("r", "R");
  for (const char* n : {"buckets", "badges", "entries", "environments"}) {
    root.AddCommand(std::make_unique<Command>(n, n));
  }
  EXPECT_EQ(root.SuggestionsFor("bucket"), std::vector<std::string>{"buckets"});
  // "env" is nine letters short of "environments", so it is found as a prefix; "bucket" and
  // "Entrie" are one edit away, with case ignored.
  EXPECT_EQ(root.SuggestionsFor("env"), std::vector<std::string>{"environments"});
  EXPECT_EQ(root.SuggestionsFor("Entrie"), std::vector<std::string>{"entries"});
  EXPECT_TRUE(root.SuggestionsFor("xyz").empty());
}

}  // namespace
}  // namespace ork::shell
