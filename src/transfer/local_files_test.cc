/*
 * Builds small trees in a temporary folder, walks them, and compares what comes back: the keys in
 * walk order, the notes on skipped entries and the folders left unlisted. Two tables of cases
 * drive parameterised tests, one with a single exclusion string and one with rule sets, where
 * PathFilter is asked about the same files the walk saw. Separate tests cover linked folders,
 * mounts, pattern files, cleaned keys, and how a root is resolved or refused. Several checks rely
 * on a file's content being the path it was created under, so that its size or text tells which
 * file was reached.
 */
#include "transfer/local_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "transfer/file_digest.h"
#include "transfer/remote_path.h"
#include "transfer/test_tree.h"

namespace ork::transfer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::TempTree;

// "{root}" in expectations and exclusions stands for the walked folder.
std::string Expand(std::string text, const std::string& root) {
  // The 6 is the length of "{root}". The search starts over from the front after each replacement,
  // so `root` must not contain the marker itself, or the loop would not end. With root "/t/a",
  // "{root}/tmp" becomes "/t/a/tmp".
  for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
  return text;
}

// One row of the single-exclusion table. `root_dir` comes last and has a default, so rows that
// walk the temporary folder itself can leave it out.
struct WalkCase {
  const char* name;
  std::vector<std::string> tree;
  std::string exclude;
  // Compared in order, so a row fixes the sequence of the walk as well as the set of files.
  std::vector<std::string> keys;
  std::vector<std::string> notes;
  std::string root_dir = "";  // walked folder below the temporary one
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name; without it
// a failure would show the struct as raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// Keeps the listing's order and any duplicate keys, since both are part of what the tests compare.
std::vector<std::string> Keys(const DirListing& listing) {
  std::vector<std::string> keys;
  for (const LocalFile& f : listing.files) keys.emplace_back(f.RemotePath());
  return keys;
}

// Returns the first match, so of several files sharing a key just the earliest is found. The
// pointer leads into `listing.files` and is good while the listing lives unchanged.
const LocalFile* Find(const DirListing& listing, const std::string& key) {
  for (const LocalFile& f : listing.files) {
    if (f.RemotePath() == key) return &f;
  }
  return nullptr;
}

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, KeysAndNotes) {
  const WalkCase& c = GetParam();
  TempTree tmp;
  // Checked before anything is added or walked, so that a failed set-up is not mistaken for a
  // wrong listing.
  ASSERT_FALSE(tmp.path().empty());
  tmp.Add(c.tree);
  // The walked folder may lie below the temporary one. In the sibling case `root` is the temporary
  // path plus "/r", and the exclusion "{root}x" turns into a path ending in "/rx", which shares
  // the root's text but is not inside it.
  const std::string root = c.root_dir.empty() ? tmp.path() : tmp / c.root_dir;
  Result<DirListing> got = GetFilesFromDir(root, Expand(c.exclude, root));
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_THAT(Keys(*got), ElementsAreArray(c.keys));
  EXPECT_THAT(got->notes, ElementsAreArray(c.notes));
  // Unlisted folders are those the walk could not or would not look into; skipping by name or
  // pattern, as in this table, must not add to them.
  EXPECT_THAT(got->unlisted, IsEmpty());
}

// Sorting whole paths would not give the order expected here: '-' and '.' are lower bytes than
// '/', so "a-/c" and "a.txt" would come before "a/b.txt". Comparing names folder by folder puts
// "a" first with all its contents, then "a-", then "a.txt". Notes come in that same order, which
// is why ".cache" is reported before ".gitignore".
INSTANTIATE_TEST_SUITE_P(
    Trees, WalkTest,
    ::testing::Values(
        // A folder's contents come right after it; names in byte order
        // ("Z" < "a" < "a-" < "a.txt" < "b").
        WalkCase{"order",
                 {"a.txt", "a/b.txt", "a-/c", "b", "Z", "a/z/y"},
                 "",
                 {"Z", "a/b.txt", "a/z/y", "a-/c", "a.txt", "b"},
                 {}},
        WalkCase{"example",
                 {"index.html", ".env", ".git/config", "css/a.css", "node_modules/x.js"},
                 "node_modules",
                 {"css/a.css", "index.html"},
                 {"Skipped hidden file: /.env", "Skipped hidden folder: /.git",
                  "Skipped excluded folder: /node_modules"}},
        WalkCase{"hidden deeper down carries its path",
                 {"sub/.gitignore", "sub/.cache/x", "sub/ok"},
                 "",
                 {"sub/ok"},
                 {"Skipped hidden folder: /sub/.cache", "Skipped hidden file: /sub/.gitignore"}},
        WalkCase{"hidden wins over excluded",
                 {".env", "x"},
                 ".env",
                 {"x"},
                 {"Skipped hidden file: /.env"}},
        WalkCase{"star excludes the whole top level",
                 {"x", "d/y"},
                 "*",
                 {},
                 {"Skipped excluded folder: /d", "Skipped excluded file: /x"}},
        WalkCase{"suffix pattern is anchored at the root",
                 {"a.tmp", "b.txt", "sub/c.tmp"},
                 "*.tmp",
                 {"b.txt", "sub/c.tmp"},
                 {"Skipped excluded file: /a.tmp"}},
        WalkCase{"pattern in a subfolder",
                 {"a.map", "sub/a.map", "sub/a.js", "sub/deep/b.map"},
                 "sub/*.map",
                 {"a.map", "sub/a.js", "sub/deep/b.map"},
                 {"Skipped excluded file: /sub/a.map"}},
        WalkCase{"absolute path inside the root",
                 {"tmp/x", "tmpx"},
                 "{root}/tmp",
                 {"tmpx"},
                 {"Skipped excluded folder: /tmp"}},
        WalkCase{"the root itself excludes nothing", {"x"}, "{root}", {"x"}, {}},
        // A text prefix that is not a path prefix must not be cut off.
        WalkCase{"sibling of the root is not re-anchored",
                 {"r/x", "r/y"},
                 "{root}x",
                 {"x", "y"},
                 {},
                 "r"},
        WalkCase{"class",
                 {"a.txt", "b.txt", "c.txt"},
                 "[ab].txt",
                 {"c.txt"},
                 {"Skipped excluded file: /a.txt", "Skipped excluded file: /b.txt"}},
        WalkCase{"negated class", {"a1", "b1"}, "[!a]1", {"a1"}, {"Skipped excluded file: /b1"}},
        WalkCase{"escaped star is literal",
                 {"*.txt", "x.txt"},
                 "\\*.txt",
                 {"x.txt"},
                 {"Skipped excluded file: /*.txt"}},
        WalkCase{"malformed pattern excludes nothing", {"[a", "a"}, "[a", {"[a", "a"}, {}},
        // Glob characters in the root's own name are taken literally.
        WalkCase{"root with glob characters",
                 {"w[1]*/a.tmp", "w[1]*/b", "w1x/a.tmp"},
                 "*.tmp",
                 {"b"},
                 {"Skipped excluded file: /a.tmp"},
                 "w[1]*"},
        // Links below the root are items, never folders: not followed, keyed
        // like files, dangling ones included.
        WalkCase{"links",
                 {"d/x", "target.txt", "lf -> target.txt", "ld -> d", "dangling -> nowhere",
                  ".hid -> d"},
                 "",
                 {"d/x", "dangling", "ld", "lf", "target.txt"},
                 {"Skipped hidden file: /.hid"}},
        WalkCase{"excluded link to a folder is a file",
                 {"ld -> d", "d/x"},
                 "ld",
                 {"d/x"},
                 {"Skipped excluded file: /ld"}}),
    [](const auto& info) {
      // GoogleTest accepts letters, digits and underscores in a parameter name and needs each one
      // unique in its suite. Names differing just in punctuation or blanks would collide: "a b"
      // and "a-b" both give "a_b".
      std::string n = info.param.name;
      for (char& ch : n) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

// Several patterns, includes and `**`: each case's tree walked, and every
// file of it asked of PathFilter, which must leave out exactly what the
// walk left out (a pull and a verify judge entries by it).
struct FilterCase {
  const char* name;
  std::vector<std::string> tree;
  // Excludes first, then includes: {{"assets"}, {"assets/keep.txt"}} leaves out the folder but
  // keeps that one file.
  FilterRules rules;
  // Also serves as the set of tree items PathFilter must keep, so a kept file has to be spelled in
  // `tree` exactly as its key, without blanks at the ends that cleaning would remove.
  std::vector<std::string> keys;
  std::vector<std::string> notes;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, WalkAndPathFilterAgree) {
  const FilterCase& c = GetParam();
  TempTree tmp;
  tmp.Add(c.tree);
  Result<DirListing> got = GetFilesFromDir(tmp.path(), WalkOptions{c.rules});
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_THAT(Keys(*got), ElementsAreArray(c.keys));
  EXPECT_THAT(got->notes, ElementsAreArray(c.notes));
  // Built from the same root and rules but without the listing, so agreement below means that both
  // reach the same verdict on their own.
  Result<PathFilter> filter = PathFilter::For(tmp.path(), c.rules);
  ASSERT_TRUE(filter.ok());
  for (const std::string& item : c.tree) {
    const bool kept = std::find(c.keys.begin(), c.keys.end(), item) != c.keys.end();
    // A null result means the item is kept. The filter gets full file paths, while the walk may
    // stop at a parent: for "assets/sub/x" the walk notes just the folder "/assets/sub", yet the
    // filter must still reject the file inside it.
    EXPECT_EQ(filter->Skip(item) == nullptr, kept) << item;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FilterTest,
    ::testing::Values(
        FilterCase{"every exclude applies",
                   {"index.html", "css/a.css", "css/b.css", "js/app.js.map", "x.map"},
                   {{"css/a.css", "**/*.map"}, {}},
                   {"css/b.css", "index.html"},
                   {"Skipped excluded file: /css/a.css", "Skipped excluded file: /js/app.js.map",
                    "Skipped excluded file: /x.map"}},
        FilterCase{
            "a site keeps what it needs and leaves secrets out",
            {"index.html", ".well-known/security.txt", ".well-known/acme/token", ".htaccess",
             ".git/config", ".env"},
            {{}, {".well-known/**", ".htaccess"}},
            {".htaccess", ".well-known/acme/token", ".well-known/security.txt", "index.html"},
            {"Skipped hidden file: /.env", "Skipped hidden folder: /.git"}},
        FilterCase{
            "an include wins over an exclude",
            {"assets/keep.txt", "assets/drop.txt", "assets/sub/x", "y"},
            {{"assets"}, {"assets/keep.txt"}},
            {"assets/keep.txt", "y"},
            {"Skipped excluded file: /assets/drop.txt", "Skipped excluded folder: /assets/sub"}},
        FilterCase{
            "an included folder keeps the rules inside it",
            {".github/workflows/ci.yml", ".github/.secret", ".github/tmp/x", "a"},
            {{".github/tmp"}, {".github"}},
            {".github/workflows/ci.yml", "a"},
            {"Skipped hidden file: /.github/.secret", "Skipped excluded folder: /.github/tmp"}},
        FilterCase{
            "ork's own names stay out whatever is included",
            {".ork-pull.lock", ".ork-pull.record", "sub/.ork-pull-e-v.part", ".env", "a"},
            {{}, {"**"}},
            {".env", "a"},
            {"Skipped hidden file: /.ork-pull.lock", "Skipped hidden file: /.ork-pull.record",
             "Skipped hidden file: /sub/.ork-pull-e-v.part"}},
        FilterCase{"macOS icon files at any depth",
                   {"Icon\r", "a/Icon\r", "a/b", "Icon"},
                   {{"**/Icon?"}, {}},
                   {"Icon", "a/b"},
                   {"Skipped excluded file: /Icon\\x0d", "Skipped excluded file: /a/Icon\\x0d"}},
        FilterCase{"no include, no exclusion: hidden names only",
                   {"a", ".b", "c/.d", "c/e"},
                   {},
                   {"a", "c/e"},
                   {"Skipped hidden file: /.b", "Skipped hidden file: /c/.d"}}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

// Reads entry `i` the way a caller would, from the handle and relative path that Where() gives,
// and returns up to 256 bytes of it, enough for the short contents used here.
std::string ReadPlace(const DirListing& listing, size_t i) {
  const DirListing::Place at = listing.Where(i);
  Result<OpenedContent> fd = OpenContentAt(at.fd, std::string(at.path), "x");
  // The failure is returned as text, so the caller's comparison fails and prints the reason.
  if (!fd) return "error: " + fd.error().Text();
  std::string buf(256, '\0');
  const ssize_t n = ::pread(fd->fd.get(), buf.data(), buf.size(), 0);
  // A failed read gives an empty string, which matches none of the expected contents.
  buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return buf;
}

// Links to folders: inside the root walked as that folder (beneath a handle
// taken once), outside only when asked, loops and pseudo file systems never.
TEST(GetFilesFromDir, LinksToFolders) {
  // "gcc" leads to a sibling inside the root, "loop/back" and "self" lead back to the root being
  // walked, and "out" leaves it. "elsewhere" has a file of the same name as "gcc-12", for the
  // switch of the link further down.
  TempTree tmp;
  tmp.Add({"root/gcc-12/a.txt", "root/gcc -> gcc-12", "root/loop/x", "root/loop/back -> ..",
           "root/out -> ../outside", "root/self -> .", "outside/o.txt", "elsewhere/a.txt"});
  // The link to /proc is added just where /proc exists, and the expected notes below depend on the
  // same flag.
  const bool have_proc = ::access("/proc/self", F_OK) == 0;
  if (have_proc) tmp.Add({"root/proc -> /proc"});

  Result<DirListing> inside =
      GetFilesFromDir(tmp / "root", WalkOptions{{}, FolderLinks::kInsideRoot});
  ASSERT_TRUE(inside.ok()) << inside.error().Text();
  // The same file is listed under two keys, once through the link and once through the real
  // folder.
  EXPECT_THAT(Keys(*inside), ElementsAre("gcc/a.txt", "gcc-12/a.txt", "loop/x"));
  // Notes follow the walk, so "/proc" has to be pushed between "/out" and "/self".
  std::vector<std::string> notes = {"Skipped looping link: /loop/back",
                                    "Skipped link to a folder outside the root: /out"};
  if (have_proc) notes.push_back("Skipped link to a folder outside the root: /proc");
  notes.push_back("Skipped looping link: /self");
  EXPECT_THAT(inside->notes, ElementsAreArray(notes));
  EXPECT_EQ(inside->links_skipped, notes.size());
  // Skipped links count as unreadable folders: nothing below them is gone.
  EXPECT_EQ(inside->unlisted.size(), notes.size());
  EXPECT_EQ(inside->unlisted.front(), "/loop/back");

  // The linked folder's files are read beneath the handle the walk took,
  // even once the link leads elsewhere.
  std::filesystem::remove(tmp / "root/gcc");
  // The new target also holds an "a.txt", so resolving the link again would succeed but read
  // "elsewhere/a.txt".
  std::filesystem::create_symlink("../elsewhere", tmp / "root/gcc");
  // Entry 0 is "gcc/a.txt" and entry 1 "gcc-12/a.txt"; both must still give the content of the
  // folder walked earlier.
  EXPECT_EQ(ReadPlace(*inside, 0), "root/gcc-12/a.txt");
  EXPECT_EQ(ReadPlace(*inside, 1), "root/gcc-12/a.txt");
  // Entry 2, "loop/x", was reached through no link, so it is opened from the root's own handle.
  EXPECT_EQ(inside->Where(2).fd, inside->root.get());

  Result<DirListing> anywhere =
      GetFilesFromDir(tmp / "root", WalkOptions{{}, FolderLinks::kAnywhere});
  ASSERT_TRUE(anywhere.ok()) << anywhere.error().Text();
  // "gcc" now leads outside the root, to "elsewhere", and is still listed because this mode allows
  // it.
  EXPECT_THAT(Keys(*anywhere), ElementsAre("gcc/a.txt", "gcc-12/a.txt", "loop/x", "out/o.txt"));
  std::vector<std::string> skipped = {"Skipped looping link: /loop/back"};
  // With links to the outside allowed, /proc is refused for another reason, and the note changes
  // with it.
  if (have_proc) skipped.push_back("Skipped link to a pseudo file system: /proc");
  skipped.push_back("Skipped looping link: /self");
  EXPECT_THAT(anywhere->notes, ElementsAreArray(skipped));
  EXPECT_EQ(ReadPlace(*anywhere, 3), "outside/o.txt");

  // Filters see a linked folder as a folder.
  Result<DirListing> excluded = GetFilesFromDir(
      tmp / "root",
      WalkOptions{{{"gcc", "loop", "out", "self", "proc"}, {}}, FolderLinks::kInsideRoot});
  // The pattern "gcc" matches the whole name, so "gcc-12" stays.
  ASSERT_TRUE(excluded.ok());
  EXPECT_THAT(Keys(*excluded), ElementsAre("gcc-12/a.txt"));
  // Reported as a folder, unlike an excluded link in a walk that does not follow links. The link
  // leads outside the root by now, so this also shows that the exclusion is applied before the
  // inside-root rule.
  EXPECT_EQ(excluded->notes.front(), "Skipped excluded folder: /gcc");
}

TEST(ReadPatternFile, LinesAndErrors) {
  TempTree tmp;
  const std::string file =
      tmp.Write("patterns", "# a comment\r\n*.map  \r\n\n  \n!keep\n  lead\n**/Icon?\r\nlast");
  Result<std::vector<std::string>> got = ReadPatternFile(file);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // Comment and blank lines are dropped, and trailing blanks go along with the carriage return:
  // "*.map  \r" gives "*.map". Leading blanks stay part of the pattern, "!" has no special meaning
  // at this stage, and the last line counts without a newline.
  EXPECT_THAT(*got, ElementsAre("*.map", "!keep", "  lead", "**/Icon?", "last"));

  // The reason after the path is the system's own error text, so a folder given as the file is
  // told apart from a missing one.
  const std::pair<std::string, std::string> errors[] = {
      {tmp / "missing", "No such file or directory"},
      {tmp.path(), "Is a directory"},
  };
  for (const auto& [path, why] : errors) {
    Result<std::vector<std::string>> bad = ReadPatternFile(path);
    ASSERT_FALSE(bad.ok()) << path;
    EXPECT_EQ(bad.error().Text(), "Error! Cannot read the patterns in " + path + ": " + why);
  }
}

// Below a linked folder the walk stays on that folder's file system; a
// mount inside the root itself is walked as before.
TEST(GetFilesFromDir, ALinkedFolderIsNotLeftForAnotherMount) {
  TempTree tmp;
  // A trailing slash makes an empty folder, here the two mount points.
  tmp.Add({"outside/o.txt", "outside/mnt/", "root/inner/", "root/out -> ../outside"});
  const std::string outside_mount = tmp / "outside/mnt";
  const std::string inside_mount = tmp / "root/inner";
  // Mounting needs privileges that an ordinary test run lacks, so a refusal skips the test rather
  // than failing it.
  if (::mount("none", outside_mount.c_str(), "tmpfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  }
  ASSERT_EQ(::mount("none", inside_mount.c_str(), "tmpfs", 0, nullptr), 0);
  // Added after mounting so that the files lie on the new file systems; written earlier, they
  // would be covered by the mounts.
  tmp.Add({"outside/mnt/m.txt", "root/inner/i.txt"});
  Result<DirListing> got = GetFilesFromDir(tmp / "root", WalkOptions{{}, FolderLinks::kAnywhere});
  ::umount(outside_mount.c_str());
  ::umount(inside_mount.c_str());
  // Results are checked after both unmounts, because a failing ASSERT returns at once and would
  // leave the mounts in place.
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_THAT(Keys(*got), ElementsAre("inner/i.txt", "out/o.txt"));
  EXPECT_THAT(got->notes,
              ElementsAre("Skipped another file system below a linked folder: /out/mnt"));
  // The mount is also reported as unlisted, so "m.txt" missing from the keys cannot be read as the
  // file being gone.
  EXPECT_THAT(got->unlisted, ElementsAre("/out/mnt"));
}

TEST(GetFilesFromDir, InfoOfFiles) {
  TempTree tmp;
  tmp.Add({"sub/f.txt", "l -> sub"});
  Result<DirListing> got = GetFilesFromDir(tmp.path(), "");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->root_path, tmp.path());
  const LocalFile* f = Find(*got, "sub/f.txt");
  ASSERT_NE(f, nullptr);
  // The content is the path "sub/f.txt", which is 9 bytes long.
  EXPECT_EQ(f->size, 9);
  // Comparing the data pointers shows that both views share one piece of storage when cleaning
  // changes nothing.
  EXPECT_EQ(f->Local().data(), f->RemotePath().data()) << "the remote path is the path";
  // By default a link to a folder is listed like a file, while the real folder "sub" gets no entry
  // of its own.
  EXPECT_NE(Find(*got, "l"), nullptr);
  EXPECT_EQ(Find(*got, "sub"), nullptr);
}

// Every file gets the one remote path it is stored at: blanks at the ends
// of the path go (also at the top level, where " y" and "y" meet). Files
// are still opened by their own path below the root, and files that meet
// on one key are all listed: the caller must not mistake one for the other.
TEST(GetFilesFromDir, KeysAreCleanAndFilesKeepTheirLocalPath) {
  TempTree tmp;
  tmp.Add({"sub/Icon\r", "sub/x ", " y", "y", "a\xc2\xa0"});
  Result<DirListing> got = GetFilesFromDir(tmp.path(), "");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // Pairs of key and local path, in the order of the local names: " y" comes first because a blank
  // sorts before letters, so the key "y" stands at both ends of the list. The bytes c2 a0 are a
  // no-break space in UTF-8, which is removed like a plain blank.
  const std::pair<const char*, const char*> want[] = {
      {"y", " y"}, {"a", "a\xc2\xa0"}, {"sub/Icon", "sub/Icon\r"}, {"sub/x", "sub/x "}, {"y", "y"}};
  // Must hold before the loop, which indexes `files` by the positions in `want`.
  ASSERT_EQ(got->files.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const LocalFile& f = got->files[i];
    EXPECT_EQ(f.RemotePath(), want[i].first);
    EXPECT_EQ(f.Local(), want[i].second) << f.RemotePath();
    // Cleaning a key again changes nothing, so a key can be compared with paths cleaned elsewhere.
    EXPECT_EQ(CleanRemotePath(f.RemotePath()), f.RemotePath());
    Result<std::string> through_root =
        FileHash(got->root_path + "/" + std::string(f.Local()));  // the file itself, not a namesake
    ASSERT_TRUE(through_root.ok()) << f.RemotePath();
    EXPECT_EQ(*through_root, *FileHash(tmp / std::string(f.Local())));
  }
}

// The folder is opened as named: "lnk/.." is the parent of the link's
// target, as the system resolves it, not the folder holding the link.
TEST(GetFilesFromDir, RootIsResolvedByTheSystem) {
  TempTree tmp;
  tmp.Add({"outer/inner/x", "outer/y", "lnk -> outer/inner", "z"});
  // Shortening "lnk/.." as text would walk the temporary folder and list "lnk", "outer/inner/x",
  // "outer/y" and "z". Following the link first leads to "outer".
  Result<DirListing> got = GetFilesFromDir(tmp / "lnk/..", "");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_THAT(Keys(*got), ElementsAre("inner/x", "y"));
  // Files open below the folder that was walked.
  Result<OpenedContent> fd = OpenContentAt(got->root.get(), "y", "y");
  ASSERT_TRUE(fd.ok()) << fd.error().Text();
  // sizeof counts the closing NUL, so the expected size is 8 - 1 = 7, the length of "outer/y".
  EXPECT_EQ(fd->size_at_open, int64_t{sizeof "outer/y" - 1});
}

// A root reached through a link is walked; links below it are not.
TEST(GetFilesFromDir, RootThroughLink) {
  TempTree tmp;
  tmp.Add({"real/a", "real/inner -> ../other", "other/b", "top -> real"});
  Result<DirListing> got = GetFilesFromDir(tmp / "top", "");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // "inner" appears as one entry and "inner/b" does not, so following the root's own link does not
  // extend to links found below it.
  EXPECT_THAT(Keys(*got), ElementsAre("a", "inner"));
}

TEST(GetFilesFromDir, UnreadableFolderIsPassedOver) {
  // The superuser can read folders whatever their mode, so the walk would list "locked/y" and the
  // expectations would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempTree tmp;
  tmp.Add({"a/x", "locked/y", "z"});
  ASSERT_EQ(::chmod((tmp / "locked").c_str(), 0), 0);
  Result<DirListing> got = GetFilesFromDir(tmp.path(), "");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_THAT(Keys(*got), ElementsAre("a/x", "z"));
  EXPECT_THAT(got->notes, IsEmpty());
  // The folder is reported here and not in the notes, so a caller can tell "could not look" from
  // "nothing there"; the rest of the tree is still listed.
  EXPECT_THAT(got->unlisted, ElementsAre("/locked"));

  // The root itself unreadable is an error, not an empty tree.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0), 0);
  Result<DirListing> root = GetFilesFromDir(tmp.path(), "");
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().Text(), "Path (" + tmp.path() + ") cannot be read: Permission denied");
}

struct RootErrorCase {
  std::string dir;  // "{root}" is the temporary folder
  // Expanded like `dir`, since messages carry the full path.
  std::string error;
};

TEST(GetFilesFromDir, RootErrors) {
  TempTree tmp;
  tmp.Add({"file"});
  // A missing path, a plain file and a path below a file all give the same message. The path shown
  // is tidied as text, so "{root}//a/../missing/" reads "{root}/missing" although "a" does not
  // exist, and control bytes are escaped, so the escape character is printed as "\x1b" and cannot
  // act on a terminal.
  const RootErrorCase cases[] = {
      {"", "No directory specified!"},
      {"{root}/missing", "Path ({root}/missing) does not exist, or is not a directory!"},
      {"{root}/file", "Path ({root}/file) does not exist, or is not a directory!"},
      {"{root}/file/below", "Path ({root}/file/below) does not exist, or is not a directory!"},
      {"{root}//a/../missing/", "Path ({root}/missing) does not exist, or is not a directory!"},
      {"{root}/bad\x1b[2J", "Path ({root}/bad\\x1b[2J) does not exist, or is not a directory!"},
  };
  for (const RootErrorCase& c : cases) {
    Result<DirListing> got = GetFilesFromDir(Expand(c.dir, tmp.path()), "");
    ASSERT_FALSE(got.ok()) << c.dir;
    EXPECT_EQ(got.error().Text(), Expand(c.error, tmp.path())) << c.dir;
  }
}

// A relative root is cleaned, then made absolute against the working folder.
TEST(GetFilesFromDir, RelativeRoot) {
  TempTree tmp;
  tmp.Add({"tree/sub/x", "tree/tmp/y"});
  // The working folder belongs to the whole process, so it is saved here to be put back after the
  // two walks.
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  // The root shortens to "tree", while the exclusion is an absolute path. It can match "tree/tmp"
  // just because the root is made absolute before the two are compared.
  Result<DirListing> ok = GetFilesFromDir("./tree/sub/..//", tmp / "tree/tmp");
  Result<DirListing> missing = GetFilesFromDir("tree/../nope", "");
  // Goes back before the results are checked; a failing ASSERT above this line would leave later
  // tests in the temporary folder.
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_THAT(Keys(*ok), ElementsAre("sub/x"));
  EXPECT_THAT(ok->notes, ElementsAre("Skipped excluded folder: /tmp"));
  ASSERT_FALSE(missing.ok());
  // "tree/../nope" shortens to "nope", and the message shows it joined to the working folder at
  // the time of the call.
  EXPECT_EQ(missing.error().Text(),
            "Path (" + tmp.path() + "/nope) does not exist, or is not a directory!");
}

}  // namespace
}  // namespace ork::transfer
