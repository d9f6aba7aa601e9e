// What a pull may do to a local file, by table: what is at the target and
// what the record says in; the decision, or the refusal, out.
#include "transfer/pull_guard.h"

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
#include "transfer/md5.h"
#include "util/text_arena.h"

namespace ork::transfer {
namespace {

using ork::testing::PathExists;
using ork::testing::TempFolder;
using Kind = PullTarget::Kind;

// Update returns an Error, which is false on success, hence EXPECT_FALSE.
std::string Md5Of(std::string_view text) {
  auto md5 = Md5::New();
  EXPECT_TRUE(md5);
  EXPECT_FALSE(md5->Update(text));
  return md5->HexSum();
}

// Gives each test its own folder, open as root(), and helpers that write a record file and build
// listing entries. The arena passed to the entries is a member, so it lives as long as the test
// does.
class PullGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_fd_ = UniqueFd(::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_fd_.valid());
  }
  int root() const { return root_fd_.get(); }
  FileStatus StatusOf(const std::string& rel) const {
    // lstat, so that a link would give its own status and not its target's.
    struct stat st {};
    EXPECT_EQ(::lstat((root_ / rel).c_str(), &st), 0) << rel;
    return FileStatus::Of(st);
  }
  // The record, as a pull that placed `rows` (path and content) left it.
  void Record(const std::vector<std::pair<std::string, std::string>>& rows) {
    // The status is taken from the file as it stands now, but the hash from the content passed in.
    // A test must therefore write the file first, call Record next and edit the file last.
    std::string text = "ork-pull-record 1\n";
    for (const auto& [path, content] : rows) {
      text += EncodeRecordRow({RecordRow::Kind::kPlaced, StatusOf(path), Md5Of(content), path});
    }
    root_.Write(kPullRecordName, text);
    ASSERT_EQ(::chmod((root_ / kPullRecordName).c_str(), 0600), 0);
  }
  // Size and hash both come from `content`: "new" makes an entry of 3 bytes, so only local files
  // of 3 bytes are compared with it by hash.
  RemoteEntry Entry(const std::string& path, const std::string& content) {
    return RemoteEntry(texts_, path, "e1", "v1", Md5Of(content),
                       static_cast<int64_t>(content.size()), true);
  }

  TempFolder root_{"guard"};
  UniqueFd root_fd_;
  TextArena texts_;
};

TEST_F(PullGuardTest, LooksAtTheTargetBeforeAnyByteIsFetched) {
  struct Case {
    const char* name;
    std::function<void()> make;  // what is at "t" (the record says "t" held "old")
    bool force;
    Kind kind;
    std::string error;  // when refused
  };
  const std::string changed = kChangedHereText;
  const std::string not_placed = kNotPlacedReplaceText;
  // Returns the step that prepares a case: it places "old", records it, then overwrites it with
  // `now` without touching the record. An empty `now` leaves the file as recorded.
  auto placed = [this](const std::string& now) {
    return [this, now] {
      root_.Write("t", "old");
      Record({{"t", "old"}});
      if (!now.empty()) root_.Write("t", now);
    };
  };
  // The lengths choose the path through LookAtTarget. "old", "new" and "NEW" have the entry's 3
  // bytes and are hashed against it; "edited" and "mine" are not, and go straight to the ownership
  // check. In the rows with an error the kind is only a filler, as it is not compared. The folder
  // row sets force to show that force does not help there.
  const Case cases[] = {
      {"nothing there", [] {}, false, Kind::kAbsent, ""},
      {"the entry's content already", [this] { root_.Write("t", "new"); }, false, Kind::kIdentical,
       ""},
      {"the pull's own, untouched", placed(""), false, Kind::kReplace, ""},
      {"the pull's own, its status changed (chmod)",
       [&] {
         placed("")();
         ASSERT_EQ(::chmod((root_ / "t").c_str(), 0600), 0);
       },
       false, Kind::kReplace, ""},
      {"edited since it was pulled", placed("edited"), false, Kind::kAbsent, changed},
      {"edited, the entry's size", placed("NEW"), false, Kind::kAbsent, changed},
      {"edited, with --force", placed("edited"), true, Kind::kReplace, ""},
      {"not placed by pull", [this] { root_.Write("t", "mine"); }, false, Kind::kAbsent,
       not_placed},
      {"a link (never the pull's own)",
       [this] { ASSERT_EQ(::symlink((root_ / "elsewhere").c_str(), (root_ / "t").c_str()), 0); },
       false, Kind::kAbsent, not_placed},
      {"a link, with --force",
       [this] { ASSERT_EQ(::symlink((root_ / "elsewhere").c_str(), (root_ / "t").c_str()), 0); },
       true, Kind::kReplace, ""},
      {"a FIFO (opening it does not block)",
       [this] { ASSERT_EQ(::mkfifo((root_ / "t").c_str(), 0666), 0); }, false, Kind::kAbsent,
       not_placed},
      {"a folder", [this] { root_.MakeFolder("t/x"); }, true, Kind::kAbsent,
       "Error! a folder is in the way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One case leaves a folder at "t", which unlink would not remove. For a link, remove_all takes
    // the link and not its target.
    std::filesystem::remove_all(root_ / "t");
    ::unlink((root_ / kPullRecordName).c_str());
    // The file the link cases point to; its content is compared after each case to show that
    // nothing was written through the link.
    root_.Write("elsewhere", "precious");
    c.make();
    // Built after the case's own step, so that the record file is already in place.
    PullRecord record(root(), /*writable=*/false, nullptr);
    auto got = LookAtTarget(root(), Entry("t", "new"), record, c.force);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->kind, c.kind);
    }
    EXPECT_EQ(root_.Read("elsewhere"), "precious");
  }
  // A name no file system holds fails before anything is made.
  PullRecord none;
  // The longest part is 300 bytes against a NAME_MAX of 255 on Linux. Force is given, and the name
  // is refused all the same.
  auto too_long = LookAtTarget(root(), Entry("d/" + std::string(300, 'n'), "x"), none, true);
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().Text().find("File name too long"), std::string::npos);
  EXPECT_FALSE(PathExists(root_ / "d"));
}

// Just before the rename: a file changed meanwhile is refused, one whose
// change time alone moved (a hard link of it replaced) is read again.
TEST_F(PullGuardTest, LooksAgainJustBeforeTheRename) {
  root_.Write("t", "old");
  Record({{"t", "old"}});
  PullRecord record(root(), /*writable=*/false, nullptr);
  // "old" and "new" are equally long, so the file is hashed, found different from the entry, and
  // then accepted as the pull's own.
  auto target = LookAtTarget(root(), Entry("t", "new"), record, false);
  ASSERT_TRUE(target);
  ASSERT_EQ(target->kind, Kind::kReplace);
  EXPECT_FALSE(RecheckTarget(root(), "t", *target, record, "t", false));

  // The new link moves the change time and leaves the content, so the file is read again and its
  // hash still agrees with the record.
  ASSERT_EQ(::link((root_ / "t").c_str(), (root_ / "second").c_str()), 0);  // ctime only
  EXPECT_FALSE(RecheckTarget(root(), "t", *target, record, "t", false));
  // The size goes from 3 to 16, so the status differs in more than the change time and the file is
  // refused unread.
  root_.Write("t", "edited meanwhile");
  auto err = RecheckTarget(root(), "t", *target, record, "t", false);
  EXPECT_EQ(err.Text(), kChangedHereText);
  // Force returns before the file is looked at.
  EXPECT_FALSE(RecheckTarget(root(), "t", *target, record, "t", /*force=*/true));
  ASSERT_EQ(::unlink((root_ / "t").c_str()), 0);
  EXPECT_FALSE(RecheckTarget(root(), "t", *target, record, "t", false)) << "gone: nothing lost";
}

// Every case runs twice against one record, first dry and then for real, so the dry run must leave
// both the file and the record fit for the second call.
TEST_F(PullGuardTest, DeletesOnlyThePullsOwn) {
  struct Case {
    const char* name;
    std::function<void()> make;  // "t" and the record
    bool force;
    bool deleted;
  };
  const Case cases[] = {
      {"the pull's own",
       [this] {
         root_.Write("t", "p"), Record({{"t", "p"}});
       },
       false, true},
      {"the pull's own, touched",
       [this] {
         root_.Write("t", "p");
         Record({{"t", "p"}});
         // Null times set the modification time to now, so the file may no longer have its
         // recorded status and its content has to show that it is the pull's own.
         ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "t").c_str(), nullptr, 0), 0);
       },
       false, true},
      {"edited since",
       [this] {
         // The commas run from left to right: the record is written while "t" holds "p", and "e"
         // comes after. Both are one byte, so the size does not give the edit away.
         root_.Write("t", "p"), Record({{"t", "p"}}), root_.Write("t", "e");
       },
       false, false},
      {"not placed by pull", [this] { root_.Write("t", "mine"); }, false, false},
      {"not placed by pull, --force", [this] { root_.Write("t", "mine"); }, true, true},
      {"a link", [this] { ASSERT_EQ(::symlink("elsewhere", (root_ / "t").c_str()), 0); }, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((root_ / "t").c_str());
    ::unlink((root_ / kPullRecordName).c_str());
    root_.Write("elsewhere", "precious");
    c.make();
    PullRecord record(root(), /*writable=*/false, nullptr);
    // An Error is true when the deletion is refused, so the dry run must already give the answer
    // of the real one.
    EXPECT_EQ(static_cast<bool>(DeleteIfOwn(root(), "t", record, c.force, /*dry_run=*/true)),
              !c.deleted);
    EXPECT_TRUE(PathExists(root_ / "t")) << "a dry run deletes nothing";
    Error err = DeleteIfOwn(root(), "t", record, c.force, /*dry_run=*/false);
    EXPECT_EQ(err ? err.Text() : "", c.deleted ? "" : kNotPlacedDeleteText);
    EXPECT_EQ(PathExists(root_ / "t"), !c.deleted);
    EXPECT_EQ(root_.Read("elsewhere"), "precious");
  }
  PullRecord none;
  // The folder "never" is missing, which counts as already deleted and not as an error.
  EXPECT_FALSE(DeleteIfOwn(root(), "never/there", none, false, false));
}

TEST_F(PullGuardTest, RemovesOnlyStaleTemporaryFiles) {
  // Two names are stale and must go, v0 and e9. The others each miss one condition: the first is
  // listed, the record's temporary name is excepted, the record and the lock have a dot where the
  // prefix needs a hyphen, "keep.part" lacks the prefix and ".ork-pull-x" the suffix.
  for (const char* name : {".ork-pull-e1-v1.part", ".ork-pull-e1-v0.part", ".ork-pull-e9-v9.part",
                           ".ork-pull-record.part", ".ork-pull.record", ".ork-pull.lock",
                           "keep.part", ".ork-pull-x"}) {
    root_.Write(name, "x");
  }
  RemoveStaleTempFiles(root(), [](std::string_view n) { return n == ".ork-pull-e1-v1.part"; });
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(root_.path())) {
    left.push_back(e.path().filename().string());
  }
  // A directory iterator promises no order. In the sorted list "-" comes before ".", so the
  // ".ork-pull-" names precede the lock and the record.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".ork-pull-e1-v1.part", ".ork-pull-record.part",
                                            ".ork-pull-x", ".ork-pull.lock", ".ork-pull.record",
                                            "keep.part"}));
}

}  // namespace
}  // namespace ork::transfer
