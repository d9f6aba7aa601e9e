/*
 * Runs each case against real temporary folders, once with the system's openat2 and once for each
 * errno that sends OpenBeneath to its walk by parts. The fixture swaps the function pointer before
 * the test body and opens the root, and a second folder with a known file stands for everything
 * outside. Cases plant links from the root to that folder, then check both the returned errno and
 * that the outside file is unchanged. Exact errno values are compared only where both routes
 * agree.
 */
#include "transfer/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "support/scoped_override.h"
#include "support/temp_folder.h"

namespace ork::transfer {
namespace {

using ork::testing::PathExists;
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

// Members are destroyed in reverse order, so the override and the root's descriptor go before the
// folders they were used with.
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

// The lambda turns each mode's name into the test's suffix, as in
// "Modes/BeneathTest.RefusesEscapesAndLinks/enosys". These names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, BeneathTest,
                         ::testing::Values(Mode{"openat2", nullptr}, Mode{"enosys", AnswerEnosys},
                                           Mode{"eperm", AnswerEperm}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ork::transfer
