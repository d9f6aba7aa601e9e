// `ork completion` and the build-time pages and scripts: printed without
// the program's set-up (no configuration written, no update check, not
// silenced by -q, no home folder needed), and the same text as the files
// the package installs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace ork::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct ShellCase {
  const char* shell;
  const char* file;  // the build tree's script for it
  const char* first_line;
};

constexpr ShellCase kShells[] = {
    {"bash", "ork", "# bash completion for ork"},
    {"zsh", "_ork", "#compdef ork\n"},
    {"fish", "ork.fish", "# fish completion for ork"},
};

TEST_F(OrkTest, CompletionPrintsWithoutSetUpAndMatchesTheInstalledScripts) {
  for (const ShellCase& c : kShells) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"completion", c.shell},
                                                 {"-q", "completion", c.shell},
                                                 {"completion", "--quiet", c.shell}}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      RunResult r = RunOrk(args, {{"ORK_APIKEY", "never-used"}});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_THAT(r.out, StartsWith(c.first_line));
#ifdef ORK_DOCS_DIR
      EXPECT_EQ(r.out, ReadFile(std::string(ORK_DOCS_DIR) + "/completion/" + c.file));
#endif
    }
  }
  // Neither the configuration file (which the first run of any other
  // command creates, with the update check's time) nor anything else.
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
  EXPECT_TRUE(std::filesystem::is_empty(home()));
}

TEST_F(OrkTest, CompletionNeedsNoHomeFolder) {
  RunResult r = RunOrk({"completion", "bash"}, {{"HOME", ""}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("complete -F _ork ork\n"));
}

TEST_F(OrkTest, CompletionOfAnUnknownShellFails) {
  RunResult r = RunOrk({"completion", "tcsh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("unknown command \"tcsh\" for \"ork completion\""));
}

TEST_F(OrkTest, CompletionHelpSaysHowToInstallEachScript) {
  RunResult r = RunOrk({"completion", "--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* line : {"source <(ork completion bash)", "ork completion fish | source",
                           "~/.config/fish/completions/ork.fish", "_ork",
                           "~/.local/share/bash-completion/completions/ork"}) {
    EXPECT_THAT(r.out, HasSubstr(line));
  }
  RunResult zsh = RunOrk({"completion", "zsh", "-h"});
  EXPECT_THAT(zsh.out, HasSubstr("source <(ork completion zsh)"));
}

#ifdef ORK_DOCS_BINARY
// The generator builds the tree and touches no home folder or
// configuration: with HOME pointing at an empty folder, it stays empty.
TEST_F(OrkTest, ManualPagesAreMadeWithoutTouchingHome) {
  ork::testing::TempFolder out("docs-out");
  RunOptions options;
  options.env = {{"HOME", home()}, {"ORK_APIKEY", "secret-key-in-env"}};
  RunResult r = RunProgram(ORK_DOCS_BINARY, {out.path(), "2026-01-02"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(home()));
  std::string sync = ReadFile(out.path() + "/man/ork-entries-sync.1");
  EXPECT_THAT(sync, HasSubstr(".TH ORK\\-ENTRIES\\-SYNC 1 \"2026-01-02\""));
  EXPECT_THAT(sync, HasSubstr("\\fB\\-e\\fR, \\fB\\-\\-exclude\\fR \\fIstringArray\\fR\n"
                              "Exclude files and folders matching this pattern.\n"));
  // The key's default is never shown, as in --help.
  EXPECT_EQ(ReadFile(out.path() + "/man/ork.1").find("secret-key-in-env"), std::string::npos);
  EXPECT_EQ(ReadFile(out.path() + "/completion/ork"),
            ReadFile(std::string(ORK_DOCS_DIR) + "/completion/ork"));
}
#endif

}  // namespace
}  // namespace ork::e2e
