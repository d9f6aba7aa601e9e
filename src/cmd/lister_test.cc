// The listers' printed texts, through the real pagination engine; a fake
// transport stands in for the service where a page's contents must be
// chosen exactly (badge widths).
#include "cmd/list_pager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "api/operations.h"
#include "cmd/badge_pager.h"
#include "cmd/entry_pager.h"
#include "cmd/release_entry_dryrun_pager.h"
#include "cmd/release_pager.h"
#include "cmd/root.h"
#include "util/prompt.h"
#include "util/time_format.h"
#include "util/writer.h"

namespace ork::cmd {
namespace {

// A command whose output is kept in a buffer.
struct CapturedCommand {
  CapturedCommand() : out(std::make_shared<StringWriter>()) { cmd.SetOut(out); }
  std::string Text() const { return out->str(); }
  cli::Command cmd{"list", "List"};
  std::shared_ptr<StringWriter> out;
};

// Answers every list request of badges with the next scripted page.
class ScriptedBadges final : public api::ClientTransport {
 public:
  struct PageScript {
    std::vector<std::string> names;
    std::string range;
  };
  explicit ScriptedBadges(std::vector<PageScript> pages) : pages_(std::move(pages)) {}

  Result<std::shared_ptr<const api::ApiResponse>> Submit(const api::ClientOperation& op) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (op.id != api::OpId::ListBadgesEnv || next_ >= pages_.size()) {
      return Error::New("unexpected request");
    }
    auto response = api::MakeResponse(op.id, 200);
    auto* ok = dynamic_cast<api::ListBadgesEnvOK*>(response.get());
    if (!ok) return Error::New("no typed response");
    const PageScript& page = pages_[next_++];
    for (const std::string& name : page.names) {
      api::Badge b;
      b.Name = name;
      b.Releaseid = "rel-" + name.substr(0, 3);
      ok->Payload.push_back(b);
    }
    ok->ContentRange = page.range;
    return std::shared_ptr<const api::ApiResponse>(response);
  }

 private:
  std::mutex mu_;
  std::vector<PageScript> pages_;
  size_t next_ = 0;
};

class ListerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    cli.reset();
    TestingPrompt = nullptr;
  }
};

TEST_F(ListerTest, BadgeColumnWidthGrowsAcrossPagesAndLongNamesAreCut) {
  const std::string sixty(60, 'n');
  // Page 1: names of 1 and 6 bytes; page 2: a 60-byte name. The width is
  // carried with each page: page 1 pads to 6, page 2 to 60.
  std::vector<ScriptedBadges::PageScript> pages = {
      {{"a", "bbbbbb"}, "items 0-2/3"},
      {{sixty}, "items 2-3/3"},
  };
  cli = std::make_shared<api::NimbaraCli>(api::New(std::make_shared<ScriptedBadges>(pages)));
  CapturedCommand c;
  BadgePager pager(0, "bkt", c.cmd, "env");
  ASSERT_FALSE(Paginate(pager, false));
  const std::string cut = std::string(50, 'n') + "...";
  EXPECT_EQ(c.Text(),
            "Badges for current bucket (bkt): \n"
            "    "
            "     a  (rel-a)\n"
            "    "
            "bbbbbb  (rel-bbb)\n"
            "    " +
                std::string(60 - cut.size(), ' ') + cut + "  (rel-nnn)\n");
}

TEST_F(ListerTest, BadgeLineWithZeroWidthAndNoBadges) {
  CapturedCommand c;
  BadgePager pager(0, "bkt", c.cmd, "env");
  BadgeRow row;
  row.badge.Name = "rc";
  row.badge.Releaseid = "r1";
  row.badge.Created = api::DateTime::FromTimePoint(std::chrono::system_clock::from_time_t(0));
  ASSERT_FALSE(pager.Item(row));
  pager.NotFound();
  EXPECT_EQ(c.Text(), "  " + FormatTimeLocalValue(std::chrono::system_clock::from_time_t(0)) +
                          "  rc  (r1)\nNo Badges found for current bucket.\n");
}

TEST_F(ListerTest, FormatReleaseCutsNotesAfterFiftyBytes) {
  struct Case {
    std::string notes;
    std::string shown;
  };
  const std::string fifty(50, 'x');
  const std::string euro = "\xe2\x82\xac";  // 3 bytes
  const Case cases[] = {
      {fifty, fifty},
      {fifty + "y", fifty + "..."},
      {"", ""},
      // The cut never splits a character: 48 bytes and a 3-byte character
      // (51 bytes) keep only the 48 bytes.
      {std::string(48, 'x') + euro, std::string(48, 'x') + "..."},
  };
  for (const Case& c : cases) {
    api::Release r;
    r.Releaseid = "rid";
    r.Releasenum = 7;
    r.Notes = c.notes;
    EXPECT_EQ(FormatRelease(r), "    #7 (rid)   " + c.shown) << c.notes;
  }
}

TEST_F(ListerTest, FormatReleaseJoinsBadgesWithComma) {
  api::Release r;
  r.Releaseid = "rid";
  r.Releasenum = 3;
  r.Created = api::DateTime::FromTimePoint(std::chrono::system_clock::from_time_t(86400));
  api::Badge a, b, nameless;
  a.Name = "stable";
  b.Name = "beta";
  r.Badges = std::vector<api::Badge>{a, b};
  EXPECT_EQ(FormatRelease(r),
            "  " + FormatTimeLocalValue(std::chrono::system_clock::from_time_t(86400)) +
                "  #3 (rid)  stable,beta ");
  EXPECT_EQ(formatBadges(std::vector<api::Badge>{a, nameless, b}), "stable,,beta");
  EXPECT_EQ(formatBadges(std::optional<std::vector<api::Badge>>()), "");
}

TEST_F(ListerTest, EntryWithoutSizePrintsZeroRightAligned) {
  CapturedCommand c;
  EntryPager pager("env", "bkt", c.cmd);
  api::Entry e;
  e.Path = "dir/a.txt";
  ASSERT_FALSE(pager.Header(2));
  ASSERT_FALSE(pager.Header(3));  // printed once
  ASSERT_FALSE(pager.Item(e));
  e.ContentSize = 1234567;
  ASSERT_FALSE(pager.Item(e));
  EXPECT_EQ(c.Text(),
            "2 entries for current bucket (bkt): \n"
            "              0 dir/a.txt\n"
            "        1234567 dir/a.txt\n");
}

// Records the question in the command's output and answers yes.
class MarkingPrompt final : public PromptRunner {
 public:
  explicit MarkingPrompt(std::shared_ptr<StringWriter> out) : out_(std::move(out)) {}
  Result<std::string> Run() override {
    (void)out_->Write("<more>\n");
    ++asked;
    return std::string("y");
  }
  int asked = 0;

 private:
  std::shared_ptr<StringWriter> out_;
};

TEST_F(ListerTest, DryRunListIsPagedLocally) {
  std::vector<api::Entry> entries(30);
  std::string expected = "  Entries:\n";
  for (int i = 0; i < 30; ++i) {
    entries[i].Path = "f" + std::to_string(i);
    if (i % 2 == 0) entries[i].CurrentVersionid = "v" + std::to_string(i);
    expected += "  - f" + std::to_string(i) + "  (version: " +
                (i % 2 == 0 ? "v" + std::to_string(i) : std::string("known after creation")) +
                ")\n";
    if (i == 24) expected += "<more>\n";
  }
  CapturedCommand c;
  auto prompt = std::make_shared<MarkingPrompt>(c.out);
  TestingPrompt = prompt;
  ReleaseEntryDryRunPager pager(c.cmd, entries);
  ASSERT_FALSE(Paginate(pager, true));
  EXPECT_EQ(c.Text(), expected);
  EXPECT_EQ(prompt->asked, 1);
}

TEST_F(ListerTest, DryRunListOfExactPagesAndOfNothing) {
  for (int n : {0, 25, 50}) {
    std::vector<api::Entry> entries(n);
    CapturedCommand c;
    ReleaseEntryDryRunPager pager(c.cmd, entries);
    ASSERT_FALSE(Paginate(pager, false));
    std::string text = c.Text();
    if (n == 0) {
      EXPECT_EQ(text, "") << "no header, no not-found line";
    } else {
      EXPECT_EQ(text.rfind("  Entries:\n", 0), 0u);
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), n + 1) << n;
    }
  }
}

TEST_F(ListerTest, ListWithoutClientFailsInsteadOfCrashing) {
  CapturedCommand c;
  ReleasePager pager("env", "bkt", c.cmd);
  Error err = Paginate(pager, false);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("Not logged in"), std::string::npos);
}

}  // namespace
}  // namespace ork::cmd
