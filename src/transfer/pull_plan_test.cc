// The pull's plan by table: a listing, a local tree and the skip rules in;
// the fetches, deletes, failures, notes or the refusal out.
#include "transfer/pull_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ork::transfer {
namespace {

using ::testing::ElementsAreArray;

constexpr const char* kRoot = "/srv/site";

// "path" or "path|flags": "i" incomplete, "h" no hash, "x" a bad entry id;
// "#N" after the path gives the entry id N (several copies of one entry).
TextArena& Texts() {
  // One arena serves the entries and files of all the tests here. As a local static it is made on
  // first use and lives until the program ends, so it outlasts whatever a test builds with it.
  static TextArena texts;
  return texts;
}

// Builds one listed entry from its spec. The id defaults to the position in the listing: "id|x" at
// position 2 gives the path id, the id ../e2 and the version v-e2, while "a#1" gives e1 wherever
// it stands.
RemoteEntry Entry(const std::string& spec, size_t n) {
  std::string path = spec;
  std::string flags;
  std::string id = "e" + std::to_string(n);
  // The flags come off first, so the search for "#N" sees only the path. A path in the table can
  // therefore hold neither a bar nor a hash sign of its own.
  if (size_t bar = path.find('|'); bar != std::string::npos) {
    flags = path.substr(bar + 1);
    path.resize(bar);
  }
  if (size_t hash = path.find('#'); hash != std::string::npos) {
    id = "e" + path.substr(hash + 1);
    path.resize(hash);
  }
  std::optional<std::string_view> hash;
  // The hash is the same for all entries, so two copies with one path and one id are identical
  // throughout, as the case of the dropped repeat needs.
  if (flags.find('h') == std::string::npos) hash = "0123456789abcdef0123456789abcdef";
  return RemoteEntry(Texts(), path, flags.find('x') != std::string::npos ? "../" + id : id,
                     "v-" + id, hash, 3, flags.find('i') == std::string::npos);
}

LocalFile File(const std::string& key) { return LocalFile::Kept(Texts(), key, key, 3); }

// One row of the table. The order of remote matters twice: it fixes the default ids and the order
// the fetches are expected in. Rows are filled by position, so one that expects a refusal must
// still write {} for the failures and notes before it.
struct PullCase {
  const char* name;
  std::vector<std::string> remote;
  std::vector<std::string> local;
  bool delete_missing = false;
  std::string exclude;
  // "fetch a", "delete b" in job order; failures; notes; or the refusal.
  std::vector<std::string> jobs;
  std::vector<std::string> failures = {};
  std::vector<std::string> notes = {};
  std::string refusal = "";
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

class PlanPullTest : public ::testing::TestWithParam<PullCase> {};

TEST_P(PlanPullTest, Plans) {
  const PullCase& c = GetParam();
  // Both lists must outlive the plan and keep their order, since a job names its file only by an
  // index into one of them.
  std::vector<RemoteEntry> remote;
  for (size_t n = 0; n < c.remote.size(); ++n) remote.push_back(Entry(c.remote[n], n));
  std::vector<LocalFile> local;
  for (const std::string& key : c.local) local.push_back(File(key));
  auto filter = PathFilter::For(kRoot, c.exclude);
  ASSERT_TRUE(filter);
  // No limit is given, so deletes are planned here without a cap; the limit has a test of its own
  // below.
  const PullPlan plan = PlanPull(remote, local, *filter, {c.delete_missing, std::nullopt});

  EXPECT_EQ(plan.refusal.value_or(""), c.refusal);
  std::vector<std::string> jobs;
  for (const PullJob& job : plan.jobs) {
    // The action says which index counts: remote for a fetch, local for a delete. Reading the
    // other could name the wrong file or run past the end of its list.
    jobs.push_back(std::string(job.action == JobAction::kFetch ? "fetch " : "delete ") +
                   std::string(job.action == JobAction::kFetch ? remote[job.remote].Path()
                                                               : local[job.local].RemotePath()));
  }
  // The order is compared as well, and an empty list demands that there are no jobs, as after a
  // refusal.
  EXPECT_THAT(jobs, ElementsAreArray(c.jobs));
  std::vector<std::string> failures;
  for (const PullFailure& f : plan.failures) failures.push_back(f.message);
  EXPECT_THAT(failures, ElementsAreArray(c.failures));
  EXPECT_THAT(plan.notes, ElementsAreArray(c.notes));
  EXPECT_EQ(plan.left_out, c.notes.size()) << "each entry left out is noted and counted";
  size_t deletes = 0;
  for (const PullJob& job : plan.jobs) deletes += job.action == JobAction::kDelete;
  EXPECT_EQ(plan.deletes, deletes);
  for (size_t i = plan.FirstDelete(); i < plan.jobs.size(); ++i) {
    EXPECT_EQ(plan.jobs[i].action, JobAction::kDelete) << "deletes come last";
  }
}

// An entry that fails for its upload, hash or id still shields the local file of its name:
// half.bin is neither fetched nor deleted, though delete_missing is set. An invalid path shields
// nothing, so ../x leaves x to be deleted. The path with a NUL gives its length, 4, because a
// plain literal would end at the NUL. The csi literal is split because a hex escape takes in all
// the hex digits that follow, and the 2 of 2J would join it.
const PullCase kCases[] = {
    {"every entry is fetched, in the listing's order",
     {"b.txt", "a/c.txt", "a.txt"},
     {"a.txt", "old.txt"},
     false,
     "",
     {"fetch b.txt", "fetch a/c.txt", "fetch a.txt"}},
    {"--delete removes only local files without an entry, last",
     {"b.txt", "a.txt"},
     {"a.txt", "old.txt", "x/y.txt"},
     true,
     "",
     {"fetch b.txt", "fetch a.txt", "delete old.txt", "delete x/y.txt"}},
    {"an empty listing with --delete deletes everything (the guard decides)",
     {},
     {"a", "b"},
     true,
     "",
     {"delete a", "delete b"}},
    {"paths a service must not give fail, escaped, and are never matched",
     {"../x", "/etc/x", "a/../../x", "a//b", "", " lead", "ok", std::string("n\0ul", 4),
      "caf\xC3\xA9/\xE6\x97\xA5"},
     {"x", "etc/x", "lead"},
     true,
     "",
     {"fetch ok", "fetch caf\xC3\xA9/\xE6\x97\xA5", "delete x", "delete etc/x", "delete lead"},
     {"Error! The service listed an entry with an invalid path ../x",
      "Error! The service listed an entry with an invalid path /etc/x",
      "Error! The service listed an entry with an invalid path a/../../x",
      "Error! The service listed an entry with an invalid path a//b",
      "Error! The service listed an entry with an invalid path ",
      "Error! The service listed an entry with an invalid path  lead",
      "Error! The service listed an entry with an invalid path n\\x00ul"}},
    {"a path a terminal would take as controls never becomes a local name",
     {"esc\x1b[2J", "tab\there", "line\nfeed", "del\x7f",
      "csi\xC2\x9B"
      "2J",
      "raw\xFF", "ok"},
     {"ok"},
     true,
     "",
     {"fetch ok"},
     {"Error! The service listed an entry with an invalid path esc\\x1b[2J",
      "Error! The service listed an entry with an invalid path tab\there",
      "Error! The service listed an entry with an invalid path line\\x0afeed",
      "Error! The service listed an entry with an invalid path del\\x7f",
      "Error! The service listed an entry with an invalid path csi\\u009b2J",
      "Error! The service listed an entry with an invalid path raw\\xff"}},
    {"hidden and excluded entries are noted, never fetched nor deleted",
     {".env", "a/.git/config", "node_modules/x.js", "src/node_modules/y", "keep.txt"},
     {"keep.txt"},
     true,
     "node_modules",
     {"fetch src/node_modules/y", "fetch keep.txt"},
     {},
     {"Skipped hidden entry: /.env", "Skipped hidden entry: /a/.git/config",
      "Skipped excluded entry: /node_modules/x.js"}},
    // A pull never writes over its own lock, record or temporary files.
    {"an entry at one of ork's own names fails",
     {".ork-pull.lock", "sub/.ork-pull-e1-v1.part", ".ork-pull.record/x", "ok"},
     {},
     false,
     "",
     {"fetch ok"},
     {".ork-pull.lock: Error! The name is one ork keeps for its own files",
      "sub/.ork-pull-e1-v1.part: Error! The name is one ork keeps for its own files",
      ".ork-pull.record/x: Error! The name is one ork keeps for its own files"}},
    {"an exclusion with a glob is tried on every folder on the way",
     {"build/a/x.o", "src/a.c", "src/b.o"},
     {},
     false,
     "*/*.o",
     {"fetch build/a/x.o", "fetch src/a.c"},
     {},
     {"Skipped excluded entry: /src/b.o"}},
    {"unfinished uploads, missing hashes and unsafe ids fail that entry",
     {"half.bin|i", "nohash|h", "id|x", "fine"},
     {"half.bin", "nohash", "id"},
     true,
     "",
     {"fetch fine"},
     {"half.bin: Error! file upload did not finish and needs to be uploaded again",
      "nohash: Error! content does not exist",
      "id: Error! The service listed an invalid id ../e2"}},
    {"a path that is a folder of another fails both, naming them",
     {"a", "a/b", "c/d", "c/d/e/f", "c/dx"},
     {},
     false,
     "",
     {"fetch c/dx"},
     {"a: Error! a and a/b would meet on one local file",
      "a/b: Error! a and a/b would meet on one local file",
      "c/d: Error! c/d and c/d/e/f would meet on one local file",
      "c/d/e/f: Error! c/d and c/d/e/f would meet on one local file"}},
    {"an identical repeat (a moved page boundary) is dropped",
     {"a#1", "a#1", "b"},
     {},
     false,
     "",
     {"fetch a", "fetch b"}},
    {"one id with two paths refuses before any change",
     {"a#1", "b#1"},
     {"x"},
     true,
     "",
     {},
     {},
     {},
     "Error! The service listed entry e1 twice; nothing was changed"},
    {"two entries at one path refuse before any change",
     {"a", "a"},
     {},
     false,
     "",
     {},
     {},
     {},
     "Error! The service listed entry a twice; nothing was changed"},
};

// Each row becomes a test of its own, named by its position (Table/PlanPullTest.Plans/0 and on),
// so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, PlanPullTest, ::testing::ValuesIn(kCases));

// The plan answers the delete limit itself, of the local files walked.
TEST(PlanPullTest, TheDeleteLimitIsPartOfThePlan) {
  // Only a has an entry, so with delete_missing the plan holds two deletes, b and c, out of three
  // local files; the limits below are set around that 2.
  std::vector<RemoteEntry> remote = {Entry("a", 0)};
  std::vector<LocalFile> local = {File("a"), File("b"), File("c")};
  auto filter = PathFilter::For(kRoot, "");
  ASSERT_TRUE(filter);
  struct Case {
    const char* name;
    bool delete_missing;
    std::optional<DeleteLimit> limit;
    std::string refusal;
  };
  // The limit is inclusive: two deletes pass a limit of 2 and are refused at 1. The last row's
  // limit of 0 refuses nothing because nothing is to be deleted.
  const Case cases[] = {
      {"no limit", true, std::nullopt, ""},
      {"as many as allowed", true, DeleteLimit{2, false}, ""},
      {"one too many", true, DeleteLimit{1, false},
       "Error! Refusing to delete 2 of 3 entries (limit 1); nothing was changed"},
      {"without --delete the limit has nothing to guard", false, DeleteLimit{0, false}, ""},
  };
  for (const Case& c : cases) {
    const PullPlan plan = PlanPull(remote, local, *filter, {c.delete_missing, c.limit});
    EXPECT_EQ(plan.delete_refusal.value_or(""), c.refusal) << c.name;
    EXPECT_EQ(plan.deletes, c.delete_missing ? 2u : 0u) << c.name;  // planned all the same
  }
}

TEST(IsSafeIdTest, OnlyShortNamesOfLettersDigitsAndDashes) {
  EXPECT_TRUE(IsSafeId("0b5e4f52-1c7e-4d5c-9a45-6c1f3a2b9e10"));
  // The 65 letters are wrong by length alone, and the line feed checks that a bad character is
  // found past the first one.
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "a/b", "a b", std::string(65, 'a'), "a\nb"}) {
    EXPECT_FALSE(IsSafeId(bad)) << bad;
  }
}

}  // namespace
}  // namespace ork::transfer
