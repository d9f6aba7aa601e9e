#include "transfer/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/scoped_override.h"
#include "support/temp_folder.h"

namespace ork::transfer {
namespace {

using ork::testing::PathExists;
using ork::testing::ScopedEnv;
using ork::testing::ScopedOverride;
using ork::testing::TempFolder;

// Follows the convention of the real call, with -1 returned and errno set, because OpenBeneath
// reads errno to choose its next step.
long AnswerEnosys(int, const char*, void*, size_t) {
  errno = ENOSYS;
  return -1;
}
long AnswerEperm(int, const char*, void*, size_t) {
  errno = EPERM;
  return -1;
}

// Every case runs through openat2 and through both answers that make the
// component-by-component fallback take over.
struct Mode {
  const char* name;
  // Null leaves the system call in place.
  internal::Openat2Call call;
};

class BeneathTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (GetParam().call) seam_.emplace(internal::openat2_call, GetParam().call);
    root_fd_ = UniqueFd(::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_fd_.valid());
    // A folder beside the root that a hostile name would aim for.
    outside_ = outside_folder_.path();
    // The content is compared after the link cases, so a write or a truncation that went through a
    // link would show.
    outside_folder_.Write("secret", "outside");
  }
  int root() const { return root_fd_.get(); }

  // The root and the folder beside it live in a folder of this test's own, so
  // that a name climbing out of the root lands where nothing else writes.
  TempFolder parent_{"beneath-parent"};
  ScopedEnv tmpdir_{"TMPDIR", parent_.path()};
  TempFolder root_{"beneath"};
  TempFolder outside_folder_{"outside"};
  std::string outside_;
  UniqueFd root_fd_;
  std::optional<ScopedOverride<internal::Openat2Call>> seam_;
};

TEST_P(BeneathTest, OpensAndCreatesBelowTheRoot) {
  root_.Write("a/b.txt", "hello");
  OpenResult read = OpenBeneath(root(), "a/b.txt", O_RDONLY);
  ASSERT_TRUE(read.ok()) << std::strerror(read.err);
  char buf[8] = {};
  // "hello" has five bytes and the buffer eight, so a count of five means the whole file was read.
  EXPECT_EQ(::read(read.fd.get(), buf, sizeof buf), 5);

  // O_EXCL makes the open fail if the file already exists, so success shows that this call created
  // it.
  OpenResult made = OpenBeneath(root(), "a/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_TRUE(made.ok()) << std::strerror(made.err);
  EXPECT_TRUE(PathExists(root_ / "a/new.txt"));
  EXPECT_EQ(OpenBeneath(root(), "a/missing", O_RDONLY).err, ENOENT);
}

// Names that climb out, links on the way or at the end: refused, and
// nothing outside is read or written.
TEST_P(BeneathTest, RefusesEscapesAndLinks) {
  // "up" leads to a folder and so tests a link on the way, while "leaf" leads to a file and tests
  // a link as the last part.
  ASSERT_EQ(::symlink(outside_.c_str(), (root_ / "up").c_str()), 0);
  ASSERT_EQ(::symlink((outside_ + "/secret").c_str(), (root_ / "leaf").c_str()), 0);
  // "a" has to exist, or "a/../../x" could fail merely because its first part is missing.
  root_.MakeFolder("a");
  // Paths with a "..", "." or empty part, or with a leading slash, are refused for their form
  // before any system call. "up/secret", "up/new" and "leaf" are well formed and get as far as the
  // link itself.
  struct Case {
    const char* path;
    int flags;
  } cases[] = {
      {"../x", O_WRONLY | O_CREAT},
      {"a/../../x", O_WRONLY | O_CREAT},
      {"/etc/passwd", O_RDONLY},
      {"", O_RDONLY},
      {"a//b", O_RDONLY},
      {"./a", O_RDONLY},
      {"up/secret", O_RDONLY},
      {"up/new", O_WRONLY | O_CREAT},
      {"leaf", O_RDONLY},
      {"leaf", O_WRONLY | O_TRUNC},
      {"a/../up/new", O_WRONLY | O_CREAT},
  };
  for (const Case& c : cases) {
    OpenResult r = OpenBeneath(root(), c.path, c.flags, 0666);
    EXPECT_FALSE(r.ok()) << c.path;
    // Only a nonzero value is expected, since the errno for a link on the way depends on the
    // route: ELOOP from openat2, ENOTDIR from the walk.
    EXPECT_NE(r.err, 0) << c.path;
  }
  EXPECT_EQ(ork::testing::ReadFile(outside_ + "/secret"), "outside");
  EXPECT_FALSE(PathExists(outside_ + "/new"));
  EXPECT_FALSE(PathExists(root_.path() + "/../x"));
}

TEST_P(BeneathTest, MakesFoldersButNeverThroughALink) {
  // None of the three folders exists, so the first open of the whole path gives ENOENT and each
  // level is then made and opened in turn.
  OpenResult made = OpenFolderBeneath(root(), "x/y/z", /*create=*/true);
  ASSERT_TRUE(made.ok()) << std::strerror(made.err);
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "x/y/z").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  ASSERT_EQ(::symlink(outside_.c_str(), (root_ / "x/lnk").c_str()), 0);
  // The link makes the first open fail with something other than ENOENT, so the creating loop is
  // not entered and "sub" is not made in the outside folder.
  OpenResult through = OpenFolderBeneath(root(), "x/lnk/sub", /*create=*/true);
  EXPECT_FALSE(through.ok());
  EXPECT_FALSE(PathExists(outside_ + "/sub"));
  EXPECT_EQ(OpenFolderBeneath(root(), "none", /*create=*/false).err, ENOENT);
  EXPECT_FALSE(PathExists(root_ / "none"));
  EXPECT_TRUE(OpenFolderBeneath(root(), "", false).ok());
}

TEST_P(BeneathTest, RemovesFilesAndEmptiedFoldersOnly) {
  root_.Write("a/b/c.txt", "1");
  root_.Write("a/keep.txt", "2");
  ASSERT_EQ(::symlink(outside_.c_str(), (root_ / "lnk").c_str()), 0);
  ASSERT_EQ(::symlink((outside_ + "/secret").c_str(), (root_ / "a/to-secret").c_str()), 0);

  EXPECT_EQ(RemoveBeneath(root(), "a/b/c.txt"), 0);
  // "b" is empty and goes; the removal of "a" then fails on keep.txt, which ends the climb.
  RemoveEmptyFoldersBeneath(root(), "a/b");
  EXPECT_FALSE(PathExists(root_ / "a/b"));
  EXPECT_TRUE(PathExists(root_ / "a/keep.txt"));  // "a" is not empty: it stays

  // A link is removed itself; a path through a link removes nothing.
  EXPECT_EQ(RemoveBeneath(root(), "a/to-secret"), 0);
  EXPECT_FALSE(PathExists(root_ / "a/to-secret"));
  // "lnk" is the folder part here and must be opened, which the link prevents. As a last part,
  // further down, the same name is simply unlinked.
  EXPECT_NE(RemoveBeneath(root(), "lnk/secret"), 0);
  EXPECT_NE(RemoveBeneath(root(), "../" + std::string("x")), 0);
  EXPECT_EQ(ork::testing::ReadFile(outside_ + "/secret"), "outside");

  // The root itself is never removed, even when it ends up empty.
  EXPECT_EQ(RemoveBeneath(root(), "a/keep.txt"), 0);
  EXPECT_EQ(RemoveBeneath(root(), "lnk"), 0);
  // With the file and the link gone, "a" is the root's last entry. Its parent is the empty path,
  // so the loop stops before it reaches the root.
  RemoveEmptyFoldersBeneath(root(), "a");
  EXPECT_FALSE(PathExists(root_ / "a"));
  EXPECT_TRUE(PathExists(root_.path()));
}

TEST_P(BeneathTest, RenameReplacesALinkInsteadOfWritingThroughIt) {
  root_.Write("tmp", "new content");
  ASSERT_EQ(::symlink((outside_ + "/secret").c_str(), (root_ / "target").c_str()), 0);
  // The refused rename must leave "tmp" in place, because the next call renames it again.
  EXPECT_EQ(RenameInFolder(root(), "tmp", "target", /*no_replace=*/true), EEXIST);
  EXPECT_EQ(RenameInFolder(root(), "tmp", "target", /*no_replace=*/false), 0);
  struct stat st {};
  // lstat is needed here: stat would follow a surviving link to the outside file and also report a
  // regular file.
  ASSERT_EQ(::lstat((root_ / "target").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(root_.Read("target"), "new content");
  EXPECT_EQ(ork::testing::ReadFile(outside_ + "/secret"), "outside");
  // The slash is refused before any system call, since renameat2 would otherwise resolve "../x"
  // out of the folder.
  EXPECT_EQ(RenameInFolder(root(), "target", "../x", false), EINVAL);
}

// What is at a temporary file's name decides whether it is reused: only a
// regular file of one link that the user owns; anything else loses its
// name (never its content) and a new file is made.
TEST_P(BeneathTest, ATemporaryFileIsReusedOnlyWhenPlainlyOurs) {
  struct Case {
    const char* name;
    std::function<void(const std::string& at)> plant;  // empty: nothing there
    bool reused;
    int err;  // 0: opened
  };
  const std::string victim = outside_ + "/secret";
  const std::string missing = outside_ + "/missing";
  const Case cases[] = {
      {"nothing there", {}, false, 0},
      {"an earlier run's file", [](const std::string& at) { ork::testing::WriteFile(at, "part"); },
       true, 0},
      {"a hard link to a file elsewhere",
       [&](const std::string& at) { ASSERT_EQ(::link(victim.c_str(), at.c_str()), 0); }, false, 0},
      {"a symbolic link",
       [&](const std::string& at) { ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0); }, false,
       0},
      {"a symbolic link to nothing (creating must not make its target)",
       [&](const std::string& at) { ASSERT_EQ(::symlink(missing.c_str(), at.c_str()), 0); }, false,
       0},
      {"a FIFO (opening it must not block)",
       [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }, false, 0},
      {"someone else's file",
       [](const std::string& at) {
         ork::testing::WriteFile(at, "theirs");
         ASSERT_EQ(::chown(at.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
       },
       false, 0},
      {"a folder", [](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0777), 0); }, false,
       EEXIST},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "someone else's file" && ::geteuid() != 0) continue;
    const std::string name = ".part" + std::to_string(n++);
    if (c.plant) c.plant(root_ / name);
    TempFile t = OpenTempFile(root(), name, O_RDWR | O_APPEND, 0600);
    EXPECT_EQ(t.err, c.err) << std::strerror(t.err);
    EXPECT_EQ(t.ok(), c.err == 0);
    EXPECT_EQ(t.reused, c.reused);
    if (!t.ok()) continue;
    ASSERT_EQ(::write(t.fd.get(), "x", 1), 1);
    struct stat st {};
    ASSERT_EQ(::lstat((root_ / name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(root_.Read(name), c.reused ? "partx" : "x");
  }
  EXPECT_EQ(ork::testing::ReadFile(victim), "outside");
  EXPECT_NE(::access(missing.c_str(), F_OK), 0);
  EXPECT_EQ(OpenTempFile(root(), "a/b", O_RDWR, 0600).err, EINVAL);
}

int RefuseNoReplace(int dir, const char* from, const char* to, unsigned flags) {
  if (flags & RENAME_NOREPLACE) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(dir, from, dir, to, flags);
}

// Where RENAME_NOREPLACE is refused, a new name is given with link(), which
// never replaces what another program put there meanwhile.
TEST_P(BeneathTest, ANoReplaceRenameFallsBackToLink) {
  ScopedOverride<internal::RenameCall> refuse(internal::rename_call, RefuseNoReplace);
  root_.Write("tmp", "new");
  EXPECT_EQ(RenameInFolder(root(), "tmp", "target", /*no_replace=*/true), 0);
  EXPECT_EQ(root_.Read("target"), "new");
  EXPECT_FALSE(PathExists(root_ / "tmp"));

  root_.Write("tmp", "newer");
  EXPECT_EQ(RenameInFolder(root(), "tmp", "target", /*no_replace=*/true), EEXIST);
  EXPECT_EQ(root_.Read("target"), "new");
  EXPECT_EQ(root_.Read("tmp"), "newer");
  EXPECT_EQ(RenameInFolder(root(), "tmp", "target", /*no_replace=*/false), 0);
  EXPECT_EQ(root_.Read("target"), "newer");
}

bool ListsOnlyOne(int, const std::string&, const std::string&) { return false; }

// Two names of one file are one name only when the file system merged
// them; hard links are two names. A file system that merges names is
// stood in for by a folder listing that shows only one of them.
TEST_P(BeneathTest, HardLinksAreTwoNamesMergedNamesAreOne) {
  root_.Write("d/one", "same");
  ASSERT_EQ(::link((root_ / "d/one").c_str(), (root_ / "d/two").c_str()), 0);
  ASSERT_EQ(::link((root_ / "d/one").c_str(), (root_ / "three").c_str()), 0);
  EXPECT_FALSE(NamesMerged(root(), "d/one", "d/two"));
  EXPECT_FALSE(NamesMerged(root(), "d/one", "three"));  // two folders
  ScopedOverride<internal::ListsBothCall> merged(internal::lists_both_call, ListsOnlyOne);
  EXPECT_TRUE(NamesMerged(root(), "d/one", "d/two"));
  EXPECT_FALSE(NamesMerged(root(), "d/one", "three"));
}

// The lambda turns each mode's name into the test's suffix, as in
// "Modes/BeneathTest.RefusesEscapesAndLinks/enosys". These names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, BeneathTest,
                         ::testing::Values(Mode{"openat2", nullptr}, Mode{"enosys", AnswerEnosys},
                                           Mode{"eperm", AnswerEperm}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ork::transfer
