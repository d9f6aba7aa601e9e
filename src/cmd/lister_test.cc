// The list commands' printed texts, through the real pagination engine and
// the real client over a fake service where a page's contents must be
// chosen exactly (badge widths, entries without a size, missing clients);
// the dev-server tests cover the lists end to end.
#include "cmd/lister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "cmd/badges.h"
#include "cmd/entries.h"
#include "cmd/release_create.h"
#include "cmd/release_info.h"
#include "cmd/run_state.h"
#include "support/fake_transport.h"
#include "support/scripted_prompt.h"
#include "util/time_format.h"
#include "util/writer.h"

namespace ork::cmd {

Error releasesCommandList(RunContext& ctx, const NoOptions& options, const Args& args);

namespace {

using ::ork::testing::FakeTransport;
using ::ork::testing::QueryHas;

// The ids in this path are the ones the fixture puts in the run state; change them together, or
// the fake's rules stop matching.
constexpr const char* kBucketPath = "/api/v1/environments/env/buckets/bkt";

// A command whose output is kept in a buffer, in the scope env/bkt of a
// run whose client talks to `fake_`.
class ListerTest : public ::testing::Test {
 protected:
  // The ids, "interactive" and "cli" are shared run state, not members, so each test starts by
  // setting them. Paging runs without questions unless a test turns "interactive" on.
  ListerTest() : out_(std::make_shared<StringWriter>()) {
    cmd.SetOut(out_);
    environmentID = "env";
    bucketId = "bkt";
    interactive = false;
    cli = std::make_shared<api::NimbaraCli>(::ork::testing::ClientOver(fake_));
  }
  // The run state outlives the fixture, so it is put back here; otherwise a later test in the same
  // process would inherit this client and scope.
  ~ListerTest() override {
    cli.reset();
    environmentID.clear();
    bucketId.clear();
    interactive = true;
  }
  std::string Text() const { return out_->str(); }
  // The context of `cmd` from the run state set above, as a verb gets it.
  RunContext& Ctx() {
    // Reads the run state at the moment of the call, so a test must change "cli" or "interactive"
    // first. The returned reference is to one member, which the next call overwrites.
    ctx_ = CurrentContext(cmd);
    return ctx_;
  }
  // A page of a numbered list: the JSON array and its Content-Range.
  void ServePage(const std::string& what, const std::string& page, const std::string& json,
                 const std::string& range) {
    // A rule answers one page number, so a list of two pages needs two calls. In the range the end
    // is exclusive and the total follows the slash: "items 0-2/3" is items 0 and 1 of three.
    fake_->On("GET", std::string(kBucketPath) + "/" + what + "/", QueryHas("page", page))
        .Reply(200, json, {{"Content-Type", "application/json"}, {"Content-Range", range}});
  }

  std::shared_ptr<FakeTransport> fake_ = std::make_shared<FakeTransport>();
  shell::Command cmd{"list", "List"};
  std::shared_ptr<StringWriter> out_;
  RunContext ctx_;
};

// Uses the same formatter as the printed lines, so expected times hold in whatever time zone the
// tests run.
std::string LocalTime(int64_t unix) {
  return FormatTimeLocalValue(std::chrono::system_clock::from_time_t(unix));
}

TEST_F(ListerTest, BadgeColumnWidthGrowsAcrossPagesAndLongNamesAreCut) {
  // Page 1: names of 1 and 6 bytes; page 2: a 60-byte name. The width is
  // carried with each page: page 1 pads to 6, page 2 to 60.
  const std::string sixty(60, 'n');
  ServePage("badges", "1",
            R"([{"name":"a","releaseid":"rel-a"},{"name":"bbbbbb","releaseid":"rel-bbb"}])",
            "items 0-2/3");
  ServePage("badges", "2", R"([{"name":")" + sixty + R"(","releaseid":"rel-nnn"}])", "items 2-3/3");
  ASSERT_FALSE(badgeCommandList(Ctx(), {}, {}));
  // The column is as wide as the full name, not the shown text: 50 bytes and three dots make 53,
  // so 7 spaces bring it to 60.
  const std::string cut = std::string(50, 'n') + "...";
  EXPECT_EQ(Text(),
            "Badges for current bucket (bkt): \n"
            "    "
            "     a  (rel-a)\n"
            "    "
            "bbbbbb  (rel-bbb)\n"
            "    " +
                std::string(60 - cut.size(), ' ') + cut + "  (rel-nnn)\n");
}

TEST_F(ListerTest, BadgeLineShowsCreationTimeAndEmptyListSaysSo) {
  ServePage("badges", "1", R"([{"name":"rc","releaseid":"r1","created":"1970-01-02T00:00:00Z"}])",
            "items 0-1/1");
  ASSERT_FALSE(badgeCommandList(Ctx(), {}, {}));
  EXPECT_EQ(Text(), "Badges for current bucket (bkt): \n  " + LocalTime(86400) + "  rc  (r1)\n");

  out_->clear();
  // The first fake already answers page 1, so the empty list gets a fresh one. The client was
  // built over the old fake and has to be rebuilt with it.
  fake_ = std::make_shared<FakeTransport>();
  cli = std::make_shared<api::NimbaraCli>(::ork::testing::ClientOver(fake_));
  ServePage("badges", "1", "[]", "items */0");
  ASSERT_FALSE(badgeCommandList(Ctx(), {}, {}));
  EXPECT_EQ(Text(), "No Badges found for current bucket.\n");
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
    // Creation time and badges stay unset, which leaves only their separators: four spaces before
    // the number and three before the notes.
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
  EXPECT_EQ(FormatRelease(r), "  " + LocalTime(86400) + "  #3 (rid)  stable,beta ");
  EXPECT_EQ(formatBadges(std::vector<api::Badge>{a, nameless, b}), "stable,,beta");
  EXPECT_EQ(formatBadges(std::optional<std::vector<api::Badge>>()), "");
}

TEST_F(ListerTest, EntryWithoutSizePrintsZeroRightAligned) {
  fake_->On("GET", std::string(kBucketPath) + "/entries/")
      .Reply(200, R"([{"path":"dir/a.txt"},{"path":"dir/b.txt","content_size":1234567}])",
             {{"Content-Type", "application/json"}, {"Content-Range", "items 0-2/2"}});
  RunContext ctx = CurrentContext(cmd);
  ASSERT_FALSE(entriesCommandList(ctx, NoOptions(), {}));
  // Both sizes end in column 15: 14 spaces and "0", 8 spaces and "1234567".
  EXPECT_EQ(Text(),
            "2 entries for current bucket (bkt): \n"
            "              0 dir/a.txt\n"
            "        1234567 dir/b.txt\n");
}

TEST_F(ListerTest, DryRunListIsPagedLocally) {
  // Thirty entries are more than one page of 25 and less than two, so exactly one question is
  // expected.
  std::vector<api::Entry> entries(30);
  std::string expected =
      "Would create release in bucket (bkt).\n  Notes: \n  Metadata: \n  Entries:\n";
  for (int i = 0; i < 30; ++i) {
    entries[i].Path = "f" + std::to_string(i);
    if (i % 2 == 0) entries[i].CurrentVersionid = "v" + std::to_string(i);
    expected += "  - f" + std::to_string(i) + "  (version: " +
                (i % 2 == 0 ? "v" + std::to_string(i) : std::string("known after creation")) +
                ")\n";
    if (i == 24) expected += "<more>\n";
  }
  expected += "\n";
  // The prompt writes its marker into the same buffer as the list, so the comparison also fixes
  // where the question comes: after entry f24, the 25th.
  auto prompt = std::make_shared<::ork::testing::ScriptedPrompt>(
      std::vector<bool>{true}, [this] { (void)out_->Write("<more>\n"); });
  ::ork::testing::ScopedTestingPrompt use_prompt(prompt);
  interactive = true;
  const auto params =
      NewCreateReleaseParams("env", "bkt", api::ReleaseCreate(), std::chrono::seconds(0));
  ASSERT_FALSE(printReleaseDryRunInfo(CurrentContext(cmd), params, entries));
  EXPECT_EQ(Text(), expected);
  EXPECT_EQ(prompt->asked(), 1);
}

TEST_F(ListerTest, DryRunListOfExactPagesAndOfNothing) {
  const auto params =
      NewCreateReleaseParams("env", "bkt", api::ReleaseCreate(), std::chrono::seconds(0));
  const std::string head = "Would create release in bucket (bkt).\n  Notes: \n  Metadata: \n";
  // Nothing, one full page and two full pages: the empty list has no "Entries" heading, and a full
  // last page adds no further text. The entries have neither path nor version.
  for (int n : {0, 25, 50}) {
    out_->clear();
    std::vector<api::Entry> entries(n);
    ASSERT_FALSE(printReleaseDryRunInfo(CurrentContext(cmd), params, entries));
    std::string lines;
    if (n > 0) lines = "  Entries:\n";
    for (int i = 0; i < n; ++i) lines += "  -   (version: known after creation)\n";
    EXPECT_EQ(Text(), head + lines + "\n") << n;
  }
}

}  // namespace
}  // namespace ork::cmd
