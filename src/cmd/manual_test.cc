/*
 * Checks the manual pages and the example filter against the real command tree from
 * NewRootCommand, without running a command. One test gives TreeKnows whole command lines and
 * compares its answers with a table. The other renders the pages with ManPages and searches their
 * names and text.
 */
#include "cmd/manual.h"

#include <gtest/gtest.h>

#include "cmd/root.h"

namespace ork::cmd {
namespace {

// An example is shown only while the tree has its command and options.
TEST(TreeKnowsTest, ExamplesNeedTheirCommandAndOptions) {
  auto root = NewRootCommand();
  struct Case {
    const char* line;
    bool known;
  } cases[] = {
      {"ork entries sync ./site --delete --release --badge live", true},
      {"ork entries download a.tar.gz -o a.tar.gz --continue", true},
      {"ork entries sync ./site -e '*.map' -dr", false},  // grouped letters are not read
      {"ork -b BUCKET entries list", true},               // an inherited option before
      {"ork entries sync ./site --exclude=x", true},
      {"printenv K | ork auth login --no-such-option", false},
      {"ork entries no-such-verb ./site", false},
      {"ork entries sync ./site --no-such-option", false},
      {"ork entries sync ./site -Z", false},
      {"source <(ork completion bash)", true},
      {"echo ork-less line", false},
  };
  // A wrong answer does not stop the loop, and the streamed line names the row that failed.
  for (const Case& c : cases) EXPECT_EQ(TreeKnows(*root, c.line), c.known) << c.line;
}

TEST(ManPagesTest, OnePagePerCommandAndNoneForHelp) {
  auto root = NewRootCommand();
  // With the help command put in the tree first, the missing ork-help.1 below shows that ManPages
  // leaves it out.
  root->InitDefaultHelpCommand();
  auto pages = ManPages(*root, {"2026-01-02", "ork 1", "User Commands"});
  std::vector<std::string> names;
  for (const auto& p : pages) names.push_back(p.name);
  for (const char* want : {"ork.1", "ork-entries.1", "ork-entries-sync.1",
                           "ork-releases-promotions-status.1", "ork-completion-fish.1"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  EXPECT_EQ(std::find(names.begin(), names.end(), "ork-help.1"), names.end());
  // The overview carries the environment, files and exit status; a command
  // page its own examples.
  const std::string& overview = pages.front().text;
  // Searched in the first page only, so the root's page has to stay at the front of the list.
  for (const char* want : {".SH ENVIRONMENT", ".B ORK_MAX_DELETE", ".SH FILES",
                           ".B ~/.config/ork/config.yaml", ".SH EXIT STATUS"}) {
    EXPECT_NE(overview.find(want), std::string::npos) << want;
  }
  for (const auto& p : pages) {
    if (p.name == "ork-entries-sync.1") {
      // The page text holds each option dash as \-, so --delete is looked for as \-\-delete.
      EXPECT_NE(p.text.find("ork entries sync ./site \\-\\-delete \\-\\-dryrun"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ork::cmd
