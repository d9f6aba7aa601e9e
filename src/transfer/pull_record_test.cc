// The pull's record by table: its rows, when it is trusted, what it says of
// a file, and when (and how) it is written.
#include "transfer/pull_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace ork::transfer {
namespace {

using ork::testing::PathExists;
using ork::testing::ReadFile;
using ork::testing::TempFolder;
using Kind = RecordRow::Kind;

constexpr const char* kHashA = "0123456789abcdef0123456789abcdef";
constexpr const char* kHashB = "fedcba9876543210fedcba9876543210";

TEST(PullRecordRowTest, EncodesAndDecodes) {
  const RecordRow placed{
      Kind::kPlaced, {2049, 77, 5, -3, 1700000000123456789}, kHashA, "a b/c.txt"};
  EXPECT_EQ(EncodeRecordRow(placed),
            std::string("P 2049 77 5 -3 1700000000123456789 ") + kHashA + " a b/c.txt\n");
  const RecordRow intent{Kind::kIntent, {1, 2, 0, 4, 0}, kHashB, "x/y z"};
  const std::string intent_line = EncodeRecordRow(intent);
  EXPECT_EQ(intent_line.rfind(std::string("I 1 2 0 4 ") + kHashB + " ", 0), 0u) << intent_line;
  for (const RecordRow& row : {placed, intent}) {
    std::string line = EncodeRecordRow(row);
    line.pop_back();
    EXPECT_EQ(DecodeRecordRow(line), row) << line;
  }
  const std::string h = kHashA;
  const std::string not_rows[] = {
      "",
      "P",
      "X 1 2 3 4 5 " + h + " a",
      "P 1 2 3 4 " + h + " a",     // a placed row without its change time
      "P 1 2 -3 4 5 " + h + " a",  // a negative size
      "P 1 2 3 4 5 " + h,          // no path
      "P 1 2 3 4 5 " + h + " ",    // an empty path
      "P 1 2 3 4 5 0123 a",        // a short hash
      "P 1 2 3 4 5 " + std::string(32, 'A') + " a",
      "P 1 2 3 4 x " + h + " a",
      "P 1 2 3 4 5 " + h + " ../a",
      "P 1 2 3 4 5 " + h + " a//b",
      "P 1 2 3 4 5 " + h + " a\x1b[2J",
      "P 18446744073709551616 2 3 4 5 " + h + " a",   // past 64 bits
      intent_line.substr(0, intent_line.size() - 2),  // an intent cut short
      "I 1 2 0 4 " + std::string(kHashB) + " x/y z",  // an intent without its check
  };
  for (const std::string& line : not_rows) EXPECT_FALSE(DecodeRecordRow(line)) << line;
}

class PullRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_fd_ = UniqueFd(::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_fd_.valid());
  }
  int root() const { return root_fd_.get(); }
  std::string RecordPath() const { return root_ / kPullRecordName; }
  FileStatus StatusOf(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(::lstat((root_ / rel).c_str(), &st), 0) << rel;
    return FileStatus::Of(st);
  }
  // A record of `rows`, written as a run would leave it.
  void WriteRecord(const std::vector<RecordRow>& rows, const std::string& tail = "") {
    std::string text = "ork-pull-record 1\n";
    for (const RecordRow& r : rows) text += EncodeRecordRow(r);
    ork::testing::WriteFile(RecordPath(), text + tail);
    ASSERT_EQ(::chmod(RecordPath().c_str(), 0600), 0);
  }
  // The rows of the record on disk (a line that is not one is not read).
  std::vector<RecordRow> RowsOnDisk() const {
    std::vector<RecordRow> rows;
    std::string text = ReadFile(RecordPath());
    EXPECT_EQ(text.rfind("ork-pull-record 1\n", 0), 0u) << text;
    size_t at = text.find('\n') + 1;
    for (size_t nl = text.find('\n', at); nl != std::string::npos; nl = text.find('\n', at)) {
      auto row = DecodeRecordRow(std::string_view(text).substr(at, nl - at));
      if (row) rows.push_back(*row);
      at = nl + 1;
    }
    return rows;
  }

  TempFolder root_{"record"};
  UniqueFd root_fd_;
};

// A record another user could have written, or one reached through a
// link, says nothing and is rewritten; the file a link names is not read
// nor written.
TEST_F(PullRecordTest, TrustedOnlyWhenPlainlyOurs) {
  root_.Write("a", "a");
  root_.Write("elsewhere", "not a record");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string note;  // empty: trusted
  };
  const std::vector<RecordRow> rows = {{Kind::kPlaced, StatusOf("a"), kHashA, "a"}};
  const std::string record = RecordPath();
  const Case cases[] = {
      {"ours", [&] { WriteRecord(rows); }, ""},
      {"missing", [&] { ::unlink(record.c_str()); }, ""},
      {"a link", [&] { ASSERT_EQ(::symlink((root_ / "elsewhere").c_str(), record.c_str()), 0); },
       "Not trusting .ork-pull.record (it is a link): it is rewritten"},
      {"two links",
       [&] {
         WriteRecord(rows);
         ASSERT_EQ(::link(record.c_str(), (root_ / "second").c_str()), 0);
       },
       "Not trusting .ork-pull.record (it has 2 links): it is rewritten"},
      {"writable by the group",
       [&] {
         WriteRecord(rows);
         ASSERT_EQ(::chmod(record.c_str(), 0620), 0);
       },
       "Not trusting .ork-pull.record (others may write it): it is rewritten"},
      {"another user's",
       [&] {
         WriteRecord(rows);
         ASSERT_EQ(::chown(record.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
       },
       "Not trusting .ork-pull.record (it belongs to user " + std::to_string(::geteuid() + 1) +
           "): it is rewritten"},
      {"a folder", [&] { ASSERT_EQ(::mkdir(record.c_str(), 0700), 0); },
       "Not trusting .ork-pull.record (it is not a regular file): it is rewritten"},
      {"not a record",
       [&] {
         ork::testing::WriteFile(record, "something else\n" + EncodeRecordRow(rows[0]));
         ASSERT_EQ(::chmod(record.c_str(), 0600), 0);
       },
       "Not trusting .ork-pull.record (it is not a record): it is rewritten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's" && ::geteuid() != 0) continue;
    std::filesystem::remove_all(record);
    ::unlink((root_ / "second").c_str());
    c.make();
    std::string note;
    PullRecord r(root(), /*writable=*/true, &note);
    EXPECT_EQ(note, c.note);
    const bool trusted = std::string(c.name) == "ours";
    EXPECT_EQ(r.Knows("a"), trusted);
    EXPECT_EQ(r.StatusMatches("a", StatusOf("a")), trusted);
    if (std::string(c.name) == "a folder") {
      EXPECT_TRUE(r.Finish());  // a folder is never removed: the run fails
      continue;
    }
    ASSERT_FALSE(r.Finish());
    if (!c.note.empty()) {
      // Rewritten: a plain file of ours that is a record, and nothing else.
      struct stat st {};
      ASSERT_EQ(::lstat(record.c_str(), &st), 0);
      EXPECT_FALSE(RecordDistrust(st, ::geteuid()));
      EXPECT_EQ(RowsOnDisk(), std::vector<RecordRow>{});
    }
    EXPECT_EQ(root_.Read("elsewhere"), "not a record");
  }
}

// What the record says of a file: its own while its status is the one
// placed, or while its content hashes to what was placed (the status
// alone changed); a file an intent names is its own when it is that
// inode with that size, time and hash.
TEST_F(PullRecordTest, JudgesAFileByStatusThenByHash) {
  root_.Write("placed", "p");
  root_.Write("other", "o");
  root_.Write("renamed", "r");
  const FileStatus placed = StatusOf("placed");
  const FileStatus other = StatusOf("other");
  FileStatus temp = StatusOf("renamed");
  temp.ctime_ns = 0;
  WriteRecord(
      {{Kind::kPlaced, placed, kHashA, "placed"}, {Kind::kIntent, temp, kHashB, "renamed"}});
  PullRecord r(root(), /*writable=*/false, nullptr);

  FileStatus chmodded = placed;
  chmodded.ctime_ns += 1;
  FileStatus renamed = StatusOf("renamed");
  renamed.ctime_ns += 5;  // the rename changed it
  FileStatus grown = renamed;
  grown.size += 1;
  struct Case {
    const char* name;
    std::string path;
    FileStatus st;
    std::string hash;
    bool knows, status, hash_matches;
  };
  const Case cases[] = {
      {"untouched", "placed", placed, kHashB, true, true, true},
      {"status changed, content not (chmod, touch)", "placed", chmodded, kHashA, true, false, true},
      {"edited", "placed", chmodded, kHashB, true, false, false},
      {"another file moved there", "placed", other, kHashA, true, false, true},
      {"the file an intent names", "renamed", renamed, kHashB, true, false, true},
      {"an intent's file, content other", "renamed", renamed, kHashA, true, false, false},
      {"an intent's inode, size other", "renamed", grown, kHashB, true, false, false},
      {"an intent's hash, another file", "renamed", other, kHashB, true, false, false},
      {"not in the record", "other", other, kHashA, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.Knows(c.path), c.knows);
    EXPECT_EQ(r.StatusMatches(c.path, c.st), c.status);
    if (!c.status) {
      EXPECT_EQ(r.HashMatches(c.path, c.st, c.hash), c.hash_matches);
    }
  }
}

// A run that changed nothing leaves the file as it was; one that did
// writes a whole new record beside it and renames it over, keeping the
// rows of paths it did not touch and dropping what it forgot and the
// intents it made.
TEST_F(PullRecordTest, RewrittenOnlyWhenSomethingChanged) {
  for (const char* f : {"same", "new", "gone", "kept", "replaced"}) root_.Write(f, f);
  const RecordRow same{Kind::kPlaced, StatusOf("same"), kHashA, "same"};
  const RecordRow gone{Kind::kPlaced, StatusOf("gone"), kHashA, "gone"};
  const RecordRow kept{Kind::kPlaced, StatusOf("kept"), kHashA, "kept"};
  const RecordRow old{Kind::kPlaced, StatusOf("kept"), kHashA, "replaced"};
  WriteRecord({same, gone, kept, old});
  struct stat before {};
  ASSERT_EQ(::stat(RecordPath().c_str(), &before), 0);
  {
    PullRecord r(root(), /*writable=*/true, nullptr);
    ASSERT_FALSE(r.Placed("same", same.status, kHashA));  // what it says already
    ASSERT_FALSE(r.Finish());
  }
  struct stat after {};
  ASSERT_EQ(::stat(RecordPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  {
    // A dry run writes nothing, whatever it is told.
    PullRecord r(root(), /*writable=*/false, nullptr);
    ASSERT_FALSE(r.Placed("new", StatusOf("new"), kHashB));
    r.Forget("gone");
    ASSERT_FALSE(r.Finish());
  }
  ASSERT_EQ(::stat(RecordPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  PullRecord r(root(), /*writable=*/true, nullptr);
  const RecordRow added{Kind::kPlaced, StatusOf("new"), kHashB, "new"};
  const RecordRow replaced{Kind::kPlaced, StatusOf("replaced"), kHashB, "replaced"};
  ASSERT_FALSE(r.Intent("replaced", replaced.status, kHashB));
  ASSERT_FALSE(r.Placed("new", added.status, kHashB));
  ASSERT_FALSE(r.Placed("replaced", replaced.status, kHashB));
  r.Forget("gone");
  ASSERT_FALSE(r.Finish());
  std::vector<RecordRow> rows = RowsOnDisk();
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(rows, (std::vector<RecordRow>{kept, added, replaced, same}));
  EXPECT_FALSE(PathExists(root_ / kPullRecordTempName));
  struct stat st {};
  ASSERT_EQ(::lstat(RecordPath().c_str(), &st), 0);
  EXPECT_FALSE(RecordDistrust(st, ::geteuid()));
}

// A run killed after its intents (no Finish) leaves the record whole, the
// intents after it; one cut within an intent leaves a line without its end,
// which is not read, and the next intent starts on a line of its own.
TEST_F(PullRecordTest, AKilledRunLeavesARecordThatReads) {
  root_.Write("a", "a");
  root_.Write("b", "b");
  const RecordRow a{Kind::kPlaced, StatusOf("a"), kHashA, "a"};
  const std::string cut = EncodeRecordRow({Kind::kIntent, {1, 2, 3, 4, 0}, kHashB, "torn"});
  WriteRecord({a}, cut.substr(0, cut.size() - 2));
  FileStatus b_temp = StatusOf("b");
  b_temp.ctime_ns = 0;
  {
    PullRecord r(root(), /*writable=*/true, nullptr);
    EXPECT_TRUE(r.StatusMatches("a", a.status));
    EXPECT_FALSE(r.Knows("tor"));
    EXPECT_FALSE(r.Knows("torn"));
    ASSERT_FALSE(r.Intent("b", b_temp, kHashB));
    // Killed here: no Finish.
  }
  EXPECT_EQ(RowsOnDisk(), (std::vector<RecordRow>{a, {Kind::kIntent, b_temp, kHashB, "b"}}));
  PullRecord again(root(), /*writable=*/true, nullptr);
  EXPECT_TRUE(again.HashMatches("b", StatusOf("b"), kHashB));
  EXPECT_TRUE(again.StatusMatches("a", a.status));
}

// The first intent in a folder with no trusted record makes one; a link
// planted at its name loses its name, not what it names.
TEST_F(PullRecordTest, AnIntentMakesARecordOfItsOwn) {
  root_.Write("elsewhere", "keep me");
  ASSERT_EQ(::symlink((root_ / "elsewhere").c_str(), RecordPath().c_str()), 0);
  root_.Write("a", "a");
  FileStatus temp = StatusOf("a");
  temp.ctime_ns = 0;
  PullRecord r(root(), /*writable=*/true, nullptr);
  ASSERT_FALSE(r.Intent("a", temp, kHashA));
  EXPECT_EQ(root_.Read("elsewhere"), "keep me");
  EXPECT_EQ(RowsOnDisk(), (std::vector<RecordRow>{{Kind::kIntent, temp, kHashA, "a"}}));
  ASSERT_FALSE(r.Placed("a", StatusOf("a"), kHashA));
  ASSERT_FALSE(r.Finish());
  EXPECT_EQ(RowsOnDisk(), (std::vector<RecordRow>{{Kind::kPlaced, StatusOf("a"), kHashA, "a"}}));
}

}  // namespace
}  // namespace ork::transfer
