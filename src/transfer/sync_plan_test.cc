// The sync's plan by table: a listing and a local tree in, the jobs, the
// entries left alone and the refusals out.
#include "transfer/sync_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ork::transfer {
namespace {

using ::testing::ElementsAreArray;

// A listing entry: its path and id; `version` tells two copies of one id
// apart.
// The texts of the tables' entries and files, for the whole test run.
TextArena& Texts() {
  static TextArena texts;
  return texts;
}

RemoteEntry Entry(std::string path, std::string id, std::string version = "v1") {
  return RemoteEntry(Texts(), path, id, version, "0123456789abcdef0123456789abcdef", 3, true);
}

// A local file: its key and, when it differs, its path below the root.
LocalFile File(std::string key, std::string local = "") {
  return LocalFile::Kept(Texts(), key, local.empty() ? key : local, 3);
}

const char* ReasonName(SyncReason reason) {
  switch (reason) {
    case SyncReason::kNoEntry:
      return "new";
    case SyncReason::kBothExist:
      return "both";
    case SyncReason::kNoLocalFile:
      return "no file";
    case SyncReason::kUnreadable:
      return "unreadable";
    case SyncReason::kInvalidPath:
      return "invalid";
    case SyncReason::kLeftOut:
      return "left out";
  }
  return "?";
}

// "update a (both)", "create c (new)", "delete b (no file)", then
// "keep d (no file)" for each entry left alone.
std::vector<std::string> Render(const SyncPlan& plan, const std::vector<RemoteEntry>& remote,
                                const std::vector<LocalFile>& local) {
  std::vector<std::string> out;
  for (const SyncJob& job : plan.jobs) {
    switch (job.action) {
      case JobAction::kCreate:
        out.push_back("create " + std::string(local[job.local].RemotePath()));
        break;
      case JobAction::kUpdate:
        EXPECT_EQ(remote[job.remote].Path(), local[job.local].RemotePath());
        out.push_back("update " + std::string(remote[job.remote].Path()));
        break;
      case JobAction::kDelete:
        out.push_back("delete " + std::string(remote[job.remote].Path()));
        break;
      case JobAction::kFetch:
        ADD_FAILURE() << "a sync plans no fetch";
        break;
    }
    out.back() += std::string(" (") + ReasonName(job.reason) + ")";
  }
  for (const UntouchedEntry& u : plan.untouched) {
    out.push_back("keep " + std::string(remote[u.remote].Path()) + " (" + ReasonName(u.reason) +
                  ")");
  }
  return out;
}

struct PlanCase {
  const char* name;
  std::vector<RemoteEntry> remote;
  std::vector<LocalFile> local;
  bool delete_missing = false;
  std::vector<std::string> unreadable;
  std::vector<std::string> want;  // Render()
  std::string refusal;            // empty: none
};

TEST(PlanSyncTest, Table) {
  const PlanCase cases[] = {
      {"match by path; creates after updates, in walk order",
       {Entry("a", "1"), Entry("b", "2"), Entry("c", "3")},
       {File("d"), File("a")},
       false,
       {},
       {"update a (both)", "create d (new)", "keep b (no file)", "keep c (no file)"},
       ""},
      {"delete what has no file, after every other job",
       {Entry("b", "2"), Entry("a", "1"), Entry("c", "3")},
       {File("a"), File("d")},
       true,
       {},
       {"update a (both)", "create d (new)", "delete b (no file)", "delete c (no file)"},
       ""},
      {"paths compare exactly",
       {Entry("A", "1"), Entry("a/b", "2")},
       {File("a"), File("a/b/c")},
       true,
       {},
       {"create a (new)", "create a/b/c (new)", "delete A (no file)", "delete a/b (no file)"},
       ""},
      // A listing that repeats an entry whole (a page boundary that moved)
      // must not delete the file it already matched.
      {"an identical repeat is dropped, never deleted",
       {Entry("a", "1"), Entry("b", "2"), Entry("a", "1")},
       {File("a"), File("b")},
       true,
       {},
       {"update a (both)", "update b (both)"},
       ""},
      {"one id with two contents",
       {Entry("a", "1", "v1"), Entry("a", "1", "v2")},
       {File("a")},
       false,
       {},
       {},
       "The service listed entry a twice"},
      {"one id at two paths",
       {Entry("a", "1"), Entry("b", "1")},
       {},
       false,
       {},
       {},
       "The service listed entry 1 twice"},
      {"two entries at one path",
       {Entry("a", "1"), Entry("a", "2")},
       {File("a")},
       true,
       {},
       {},
       "The service listed entry a twice"},
      // A path that is not clean is never matched to a file by guesswork.
      {"an invalid path is left alone without --delete",
       {Entry("x/../b", "1"), Entry("/b", "2"), Entry(" b", "3"), Entry("", "4")},
       {File("b")},
       false,
       {},
       {"create b (new)", "keep x/../b (invalid)", "keep /b (invalid)", "keep  b (invalid)",
        "keep  (invalid)"},
       ""},
      {"an invalid path with --delete refuses",
       {Entry("a", "1"), Entry("a/./b", "2")},
       {},
       true,
       {},
       {},
       "The service listed an entry with an invalid path a/./b"},
      {"the invalid path is shown escaped",
       {Entry("x/../\x1b]0;owned\a", "1")},
       {},
       true,
       {},
       {},
       "The service listed an entry with an invalid path x/../\\x1b]0;owned\\x07"},
      {"two local files on one remote path",
       {Entry("trail", "1")},
       {File("trail"), File("trail", "trail\t")},
       false,
       {},
       {},
       "trail and trail\t would both be stored as trail"},
      // Stored trimmed, it would come back from a pull as another name.
      {"a name cleaning would change",
       {},
       {File("ok"), File("notes.txt", "notes.txt ")},
       false,
       {},
       {},
       "notes.txt : would be stored as notes.txt; rename it or leave it out with --exclude"},
      {"a name that is not UTF-8",
       {},
       {File("ok"), File("a\xff")},
       false,
       {},
       {},
       "a\\xff: the name is not valid UTF-8"},
      {"a blank name",
       {},
       {File("", " ")},
       false,
       {},
       {},
       " : the name is blank, so it has no remote path"},
      // What a folder that could not be read holds is unknown, not gone.
      {"entries below an unreadable folder are kept",
       {Entry("locked/x", "1"), Entry("lockedx", "2"), Entry("locked", "3")},
       {},
       true,
       {"/locked"},
       {"delete lockedx (no file)", "keep locked/x (unreadable)", "keep locked (unreadable)"},
       ""},
      {"an unreadable root keeps everything",
       {Entry("a", "1")},
       {},
       true,
       {"/"},
       {"keep a (unreadable)"},
       ""},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    SyncPlanOptions options;
    options.delete_missing = c.delete_missing;
    options.unreadable = c.unreadable;
    const SyncPlan plan = PlanSync(c.remote, c.local, options);
    EXPECT_EQ(plan.refusal.value_or(""), c.refusal);
    EXPECT_THAT(Render(plan, c.remote, c.local), ElementsAreArray(c.want));
    if (plan.refusal) continue;
    EXPECT_EQ(plan.counts.creates + plan.counts.updates + plan.counts.deletes, plan.jobs.size());
    EXPECT_EQ(plan.counts.untouched, plan.untouched.size());
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
      EXPECT_EQ(plan.jobs[i].action == JobAction::kDelete, i >= plan.FirstDelete()) << i;
    }
  }
}

// What the filter leaves out is neither compared nor deleted (verify); a
// file the walk kept is matched even where the filter would not know it.
TEST(PlanSyncTest, LeftOutEntriesAreLeftAlone) {
  Result<PathFilter> filter = PathFilter::For("/r", FilterRules{{"drafts"}, {".well-known/**"}});
  ASSERT_TRUE(filter.ok());
  const std::vector<RemoteEntry> remote = {Entry(".env", "1"), Entry("drafts/x", "2"),
                                           Entry("a", "3"), Entry(".well-known/t", "4"),
                                           Entry("gone", "5")};
  const std::vector<LocalFile> local = {File("a")};
  SyncPlanOptions options;
  options.delete_missing = true;
  options.leave_out = &*filter;
  const SyncPlan plan = PlanSync(remote, local, options);
  ASSERT_FALSE(plan.refusal);
  EXPECT_THAT(Render(plan, remote, local),
              ::testing::ElementsAre("update a (both)", "delete .well-known/t (no file)",
                                     "delete gone (no file)", "keep .env (left out)",
                                     "keep drafts/x (left out)"));
  EXPECT_EQ(plan.counts.left_out, 2u);
}

TEST(PlanSyncTest, CountsAndBytes) {
  std::vector<RemoteEntry> remote = {Entry("a", "1"), Entry("b", "2"), Entry("a", "1"),
                                     Entry("c", "3")};
  std::vector<LocalFile> local = {File("a"), File("d"), File("e")};
  local[1].size = 100;
  SyncPlanOptions options;
  options.delete_missing = true;
  const SyncPlan plan = PlanSync(remote, local, options);
  ASSERT_FALSE(plan.refusal);
  EXPECT_EQ(plan.counts.updates, 1u);
  EXPECT_EQ(plan.counts.deletes, 2u);
  EXPECT_EQ(plan.counts.creates, 2u);
  EXPECT_EQ(plan.counts.untouched, 0u);
  EXPECT_EQ(plan.counts.repeats, 1u);
  EXPECT_EQ(plan.counts.local_bytes, 3 + 100 + 3);
}

// The plan answers the delete limit itself: of the entries listed, less
// the repeats, and only when it deletes at all.
TEST(PlanSyncTest, TheDeleteLimitIsPartOfThePlan) {
  // Two deletes (b, c) of three entries listed once each.
  std::vector<RemoteEntry> remote = {Entry("a", "1"), Entry("b", "2"), Entry("a", "1"),
                                     Entry("c", "3")};
  std::vector<LocalFile> local = {File("a"), File("d")};
  struct Case {
    const char* name;
    bool delete_missing;
    std::optional<DeleteLimit> limit;
    std::string refusal;
  };
  const Case cases[] = {
      {"no limit", true, std::nullopt, ""},
      {"as many as allowed", true, DeleteLimit{2, false}, ""},
      {"one too many", true, DeleteLimit{1, false},
       "Error! Refusing to delete 2 of 3 entries (limit 1); nothing was changed"},
      {"a percentage of those listed once", true, DeleteLimit{50, true},
       "Error! Refusing to delete 2 of 3 entries (limit 1); nothing was changed"},
      {"without --delete the limit has nothing to guard", false, DeleteLimit{0, false}, ""},
  };
  for (const Case& c : cases) {
    SyncPlanOptions options;
    options.delete_missing = c.delete_missing;
    options.max_delete = c.limit;
    const SyncPlan plan = PlanSync(remote, local, options);
    EXPECT_EQ(plan.delete_refusal.value_or(""), c.refusal) << c.name;
    EXPECT_EQ(plan.counts.deletes, c.delete_missing ? 2u : 0u) << c.name;  // planned all the same
  }
}

}  // namespace
}  // namespace ork::transfer
