/*
 * Checks generated manual pages by looking for exact fragments of roff markup in the returned
 * string. RoffText is tested alone first, since the page builders pass their text through it. The
 * fixture then builds a three-level tree, tool, group and sync, and renders pages for the lower
 * two, which covers local against inherited options and parent against child references. The last
 * test feeds one Markdown document through the converter and compares nearly the whole body, so
 * spacing and paragraph requests count too.
 */
#include "shell/man_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ork::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(RoffTextTest, OutsideTextCannotBecomeMarkup) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain words", "plain words"},
      {".SH EVIL", "\\&.SH EVIL"},                // a request at a line's start
      {"'br", "\\&'br"},                          // the other control character
      {"a\n.TH x", "a\n\\&.TH x"},                // also after a line end
      {"C:\\fBbold", "C:\\efBbold"},              // a backslash is shown, not read
      {"tab\there\x01\x1b[31m", "tab here[31m"},  // control characters dropped
      {"mid.dot and it's", "mid.dot and it's"},   // only at a line's start
  };
  // RoffText guards a dot or apostrophe only while its line-start flag is set, and a newline sets
  // it again. In "a\n.TH x" the letter a clears the flag, the newline restores it, and the dot
  // gets its guard.
  for (const Case& c : cases) EXPECT_EQ(RoffText(c.in), c.want) << c.in;
}

class ManPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.PersistentFlags().Bool("quiet", 'q', &quiet_, false, "Say nothing");
    // The default is a marker text: HideDefault must keep it out of the page, which CommandPage
    // checks by its absence.
    root_.PersistentFlags().String("apikey", 0, &key_, "secret-default", "The key").HideDefault();
    // The long help mixes the forms Paragraphs tells apart: a tab-indented continuation, a blank
    // line, a line indented by two spaces, and a line starting with a dot.
    auto sync = std::make_unique<Command>(
        "sync [dir]", "Sync a folder",
        "Sync a folder.\n\t\t\tKeeps the bucket like the folder.\n\nRun it like this:\n"
        "  tool group sync ./site\n.dangerous line");
    // With a run function the synopsis shows the rest of the use line; group has none and gets the
    // "command" placeholder instead.
    sync->run = [](Command&, const Args&) { return Error(); };
    sync->Flags().Int64("retry", 0, &retry_, 3, "Retries");
    sync->Flags().String("exclude", 'e', &exclude_, "", "Exclude these");
    auto group = std::make_unique<Command>("group", "A group");
    // The saved pointers survive the moves because the Command objects stay on the heap and only
    // their unique_ptr changes hands.
    sync_ = &group->AddCommand(std::move(sync));
    group_ = &root_.AddCommand(std::move(group));
  }

  Command root_{"tool", "The tool"};
  Command* group_ = nullptr;
  Command* sync_ = nullptr;
  bool quiet_ = false;
  std::string key_, exclude_;
  int64_t retry_ = 0;
  ManPageHeader header_{"2026-01-02", "tool 1.2", "User Commands"};
};

TEST_F(ManPageTest, CommandPage) {
  ManSection examples{"Examples", "", {}, {{"Mirror a folder:", "tool group sync ./site --x"}}};
  std::string page = ManPage(*sync_, header_, {examples});
  EXPECT_EQ(ManPageName(*sync_), "tool-group-sync");
  EXPECT_THAT(page, HasSubstr(".TH TOOL\\-GROUP\\-SYNC 1 \"2026-01-02\" \"tool 1.2\" "
                              "\"User Commands\"\n.SH NAME\ntool\\-group\\-sync \\- Sync a "
                              "folder\n.SH SYNOPSIS\n.B tool group sync\n[dir] [flags]\n"));
  // Continuation lines join their paragraph; indented lines stay literal;
  // a help line that looks like a request is shown as text.
  EXPECT_THAT(page, HasSubstr(".SH DESCRIPTION\nSync a folder. Keeps the bucket like the "
                              "folder.\n.PP\nRun it like this:\n.RS 2\n.nf\n"
                              "tool group sync ./site\n.fi\n.RE\n.PP\n\\&.dangerous line\n"));
  // Options are sorted by name, so exclude comes directly after the heading although retry was
  // added first. Its empty default adds no "(default: ...)" text.
  EXPECT_THAT(page, HasSubstr(".SH OPTIONS\n.TP\n\\fB\\-e\\fR, \\fB\\-\\-exclude\\fR "
                              "\\fIstring\\fR\nExclude these\n"));
  // A default of 3 is shown; an integer default of 0 would be left out.
  EXPECT_THAT(page, HasSubstr("\\fB\\-\\-retry\\fR \\fIint\\fR\nRetries (default: 3)\n"));
  EXPECT_THAT(page, HasSubstr(".SH GLOBAL OPTIONS\n.TP\n\\fB\\-\\-apikey\\fR \\fIstring\\fR\n"
                              "The key\n"));
  EXPECT_THAT(page, Not(HasSubstr("secret-default")));
  EXPECT_THAT(page, HasSubstr(".SH EXAMPLES\nMirror a folder:\n.RS 4\n.nf\n"
                              "tool group sync ./site \\-\\-x\n.fi\n.RE\n"));
  EXPECT_THAT(page, HasSubstr(".SH SEE ALSO\n.BR tool\\-group (1)\n"));
}

TEST_F(ManPageTest, GroupPageListsItsCommands) {
  std::string page = ManPage(*group_, header_, {}, {"tool"});
  EXPECT_THAT(page, HasSubstr(".SH SYNOPSIS\n.B tool group\n\\fIcommand\\fR [flags]\n"));
  EXPECT_THAT(page, HasSubstr(".SH COMMANDS\n.TP\n.BR tool\\-group\\-sync (1)\nSync a folder\n"));
  // References come as parent, children, then the caller's list, without removing duplicates, so
  // "tool" appears twice. Only the last one lacks a comma.
  EXPECT_THAT(page, HasSubstr(".SH SEE ALSO\n.BR tool (1),\n.BR tool\\-group\\-sync (1),\n"
                              ".BR tool (1)\n"));
}

// A Markdown document as a page: headings, paragraphs, lists, fenced
// blocks shown as they are, inline code and links; nothing in it becomes
// markup of its own.
TEST(ManPageFromMarkdownTest, TheDocumentsFormsAsManMarkup) {
  const std::string md =
      "# JSON output (`--json`)\n"
      "\n"
      "Text with `a\\b` and a [link](docs/x.md),\n"
      "joined with its next line.\n"
      "\n"
      "## Rules\n"
      "\n"
      "- **Lists** write\n"
      "  one array.\n"
      "- Errors stay text.\n"
      "\n"
      "### Lists\n"
      "\n"
      "```json\n"
      ".not a request {\"a\":\"\\u003c\"}\n"
      "```\n"
      "After.\n";
  const std::string page = ManPageFromMarkdown("ork-json", 7, {"2027-01-04", "ork 1.0", "Misc"},
                                               "ork CMD --json", md, {"ork"});
  EXPECT_THAT(page, HasSubstr(".TH ORK\\-JSON 7 \"2027-01-04\" \"ork 1.0\" \"Misc\"\n"));
  // The title goes through InlineMarkdown, which leaves its dashes plain, while the name and
  // synopsis go through Literal and get "\-". Text right after a heading has no .PP, but "After."
  // has one because the closing fence clears that state.
  EXPECT_THAT(page, HasSubstr(".SH NAME\nork\\-json \\- JSON output (\\fB--json\\fR)\n"
                              ".SH SYNOPSIS\nork CMD \\-\\-json\n.SH DESCRIPTION\n"
                              "Text with \\fBa\\eb\\fR and a link, joined with its next line.\n"
                              ".SH RULES\n"
                              ".IP \\(bu 2\n\\fBLists\\fR write one array.\n"
                              ".IP \\(bu 2\nErrors stay text.\n"
                              ".SS Lists\n"
                              ".RS 2\n.nf\n\\&.not a request {\"a\":\"\\eu003c\"}\n.fi\n.RE\n"
                              ".PP\nAfter.\n"
                              ".SH SEE ALSO\n.BR ork (1)\n"));
}

}  // namespace
}  // namespace ork::shell
