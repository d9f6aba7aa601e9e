// The hash cache end to end: what sync, verify and pull read of an
// unchanged tree (rchar of /proc/<pid>/io), what they see of a changed one,
// and the switches that turn the cache off or keep it from being written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "bucket_fixture.h"

namespace ork::e2e {
namespace {

namespace fs = std::filesystem;

// Each of the four big files: large enough that a quarter of one stands
// well above what a run reads besides the tree (its settings, /proc, and
// under a sanitizer the runtime's own reads, about 110 KiB).
constexpr int64_t kBig = 1024 * 1024;
constexpr int64_t kTree = 4 * kBig;

class HashCacheTest : public BucketTest {
 protected:
  void SetUp() override {
    BucketTest::SetUp();
    root_ = home() + "/tree";
    for (int i = 0; i < 4; ++i) {
      WriteFile(root_ + "/big" + std::to_string(i) + ".bin", Bytes(kBig, 10 + i));
    }
    WriteFile(root_ + "/sub/small.txt", "small\n");
    // Hashed sooner than 2 s after they were written, the files would be
    // racy and not recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  }

  struct Counted {
    RunResult run;
    int64_t rchar = -1;  ///< bytes ork read (files, pipes, the cache's header)
  };
  // Runs ork through a shell that reports, once ork has been reaped, the
  // bytes read by it (a reaped child's counts are added to its parent's).
  Counted Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    RunOptions o;
    o.env = Env();
    o.env["HOME"] = home();
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = home();
    std::vector<std::string> a = {
        "-c", "\"$0\" \"$@\"; s=$?; grep '^rchar:' /proc/$$/io >&2; exit $s", OrkBinary()};
    a.insert(a.end(), args.begin(), args.end());
    Counted c;
    c.run = RunProgram("/bin/sh", a, o);
    std::smatch m;
    if (std::regex_search(c.run.err, m, std::regex("rchar: ([0-9]+)"))) {
      c.rchar = std::stoll(m[1].str());
    }
    return c;
  }
  Counted Sync(std::vector<std::string> extra = {}, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> args = {"entries", "sync", root_};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args, std::move(env));
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::string CacheFolder() const { return home() + "/.cache/ork"; }
  std::vector<std::string> CacheFiles(const std::string& folder) const {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename();
      if (name.rfind("hashes-", 0) == 0 && name.find('.') == std::string::npos) {
        out.push_back(e.path());
      }
    }
    return out;
  }

  std::string root_;
};

TEST_F(HashCacheTest, AnUnchangedTreeIsNotReadAndAChangedFileIsSent) {
  Counted first = Sync();
  ASSERT_EQ(first.run.status, 0) << first.run.out << first.run.err;
  EXPECT_EQ(Count(first.run.out, "Added Entry: "), 5u);
  EXPECT_GE(first.rchar, kTree);
  ASSERT_EQ(CacheFiles(CacheFolder()).size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(CacheFiles(CacheFolder()).at(0).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(CacheFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  Counted warm = Sync();
  ASSERT_EQ(warm.run.status, 0) << warm.run.err;
  EXPECT_EQ(Count(warm.run.out, "Skipped updating entry (no change): "), 5u) << warm.run.out;
  EXPECT_LT(warm.rchar, kBig / 4) << "an unchanged tree is read";

  // The same size, and the modification time put back: the change time
  // still tells.
  const std::string changed = root_ + "/big2.bin";
  struct stat old {};
  ASSERT_EQ(::stat(changed.c_str(), &old), 0);
  const std::string content = Bytes(kBig, 99);
  WriteFile(changed, content);
  struct timespec times[2] = {{0, UTIME_OMIT}, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
  Counted after = Sync();
  ASSERT_EQ(after.run.status, 0) << after.run.err;
  EXPECT_NE(after.run.out.find("Updated Entry: big2.bin"), std::string::npos) << after.run.out;
  EXPECT_EQ(Count(after.run.out, "Skipped updating entry (no change): "), 4u);
  EXPECT_GE(after.rchar, kBig);
  // Read while the listing went on, hashed as it is sent, and sent.
  EXPECT_LT(after.rchar, 4 * kBig);
  Counted check = Run({"entries", "verify", root_});
  EXPECT_EQ(check.run.status, 0) << check.run.out;

  // --rehash and ORK_HASH_CACHE=0 read everything.
  for (const auto& [extra, env] :
       std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>>{
           {{"--rehash"}, {}}, {{"--rehash", "--dryrun"}, {}}, {{}, {{"ORK_HASH_CACHE", "0"}}}}) {
    Counted all = Sync(extra, env);
    ASSERT_EQ(all.run.status, 0) << all.run.err;
    EXPECT_EQ(Count(all.run.out, "Skipped updating entry (no change): "), 5u);
    EXPECT_GE(all.rchar, kTree) << (extra.empty() ? "ORK_HASH_CACHE=0" : extra[0]);
  }
}

TEST_F(HashCacheTest, VerifyAndPullOfAnUnchangedTreeReadNoFile) {
  ASSERT_EQ(Sync().run.status, 0);
  Counted verify = Run({"entries", "verify", root_});
  ASSERT_EQ(verify.run.status, 0) << verify.run.out << verify.run.err;
  EXPECT_NE(verify.run.out.find("5 identical, 0 only local"), std::string::npos);
  EXPECT_LT(verify.rchar, kBig / 4);
  Counted pull = Run({"entries", "pull", root_});
  ASSERT_EQ(pull.run.status, 0) << pull.run.out << pull.run.err;
  EXPECT_EQ(Count(pull.run.out, "Skipped (no change): "), 5u) << pull.run.out;
  EXPECT_LT(pull.rchar, kBig / 4);

  // A file rewritten behind the cache's back is compared by its bytes.
  const std::string changed = root_ + "/big0.bin";
  struct stat old {};
  ASSERT_EQ(::stat(changed.c_str(), &old), 0);
  WriteFile(changed, Bytes(kBig, 77));
  struct timespec times[2] = {{0, UTIME_OMIT}, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
  Counted differs = Run({"entries", "verify", root_});
  EXPECT_EQ(differs.run.status, 1);
  EXPECT_NE(differs.run.out.find("* big0.bin"), std::string::npos) << differs.run.out;
  // (Changed here since the pull found it identical: replaced only by force.)
  Counted pulled = Run({"entries", "pull", "--force", root_});
  ASSERT_EQ(pulled.run.status, 0) << pulled.run.err;
  EXPECT_NE(pulled.run.out.find("Downloaded big0.bin"), std::string::npos) << pulled.run.out;
  EXPECT_EQ(ReadFile(changed), Bytes(kBig, 10));
}

// Without the cache, the files are read while the listing arrives: each
// hash must be matched with its own file's entry, and a file read ahead is
// not read again to find it unchanged.
TEST_F(HashCacheTest, FilesReadWhileListingAreMatchedWithTheirOwnEntries) {
  ASSERT_EQ(Sync().run.status, 0);
  const std::map<std::string, std::string> off = {{"ORK_HASH_CACHE", "0"}};
  Counted unchanged = Sync({}, off);
  ASSERT_EQ(unchanged.run.status, 0) << unchanged.run.err;
  EXPECT_EQ(Count(unchanged.run.out, "Skipped updating entry (no change): "), 5u);
  EXPECT_LT(unchanged.rchar, kTree + kBig) << "a file is read twice";

  // Two files of one size trade their bytes.
  WriteFile(root_ + "/big0.bin", Bytes(kBig, 11));
  WriteFile(root_ + "/big1.bin", Bytes(kBig, 10));
  Counted differs = Run({"entries", "verify", root_}, off);
  EXPECT_EQ(differs.run.status, 1) << differs.run.out << differs.run.err;
  EXPECT_NE(differs.run.out.find("* big0.bin"), std::string::npos) << differs.run.out;
  EXPECT_NE(differs.run.out.find("* big1.bin"), std::string::npos) << differs.run.out;
  EXPECT_NE(differs.run.out.find("3 identical"), std::string::npos) << differs.run.out;
  Counted synced = Sync({}, off);
  ASSERT_EQ(synced.run.status, 0) << synced.run.err;
  EXPECT_NE(synced.run.out.find("Updated Entry: big0.bin"), std::string::npos) << synced.run.out;
  EXPECT_NE(synced.run.out.find("Updated Entry: big1.bin"), std::string::npos) << synced.run.out;
  EXPECT_EQ(Count(synced.run.out, "Skipped updating entry (no change): "), 3u);
  Counted same = Run({"entries", "verify", root_}, off);
  EXPECT_EQ(same.run.status, 0) << same.run.out << same.run.err;
}

TEST_F(HashCacheTest, WrittenOnlyWhereAndWhenItShouldBe) {
  // Under CI it is not written, unless asked for.
  ASSERT_EQ(Sync({}, {{"CI", "true"}}).run.status, 0);
  EXPECT_TRUE(CacheFiles(CacheFolder()).empty());
  ASSERT_EQ(Sync({}, {{"CI", "false"}, {"ORK_HASH_CACHE", "off"}}).run.status, 0);
  EXPECT_TRUE(CacheFiles(CacheFolder()).empty());
  ASSERT_EQ(Sync({}, {{"CI", "true"}, {"ORK_HASH_CACHE", "1"}}).run.status, 0);
  EXPECT_EQ(CacheFiles(CacheFolder()).size(), 1u);
  const std::string xdg = home() + "/xdg";
  ASSERT_EQ(Sync({"--rehash"}, {{"XDG_CACHE_HOME", xdg}}).run.status, 0);
  EXPECT_EQ(CacheFiles(xdg + "/ork").size(), 1u);

  // A value it does not know is an error, before anything is read.
  Counted bad = Sync({}, {{"ORK_HASH_CACHE", "maybe"}});
  EXPECT_EQ(bad.run.status, 1);
  EXPECT_NE(bad.run.err.find("ORK_HASH_CACHE=\"maybe\""), std::string::npos) << bad.run.err;

  // Read, never written into the configuration or shown by it.
  RunResult shown = RunOrk({"config", "show"}, {{"ORK_HASH_CACHE", "1"}});
  EXPECT_EQ(shown.out.find("hash"), std::string::npos) << shown.out;
  EXPECT_EQ(ReadFile(ConfigPath()).find("hash"), std::string::npos);

  // A cache open to others is ignored (one note under --verbose) and
  // rebuilt private.
  ASSERT_EQ(CacheFiles(CacheFolder()).size(), 1u);
  const std::string file = CacheFiles(CacheFolder())[0];
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  Counted spoilt = Sync({"--verbose"});
  ASSERT_EQ(spoilt.run.status, 0) << spoilt.run.err;
  EXPECT_EQ(Count(spoilt.run.err, "not of mode 0600; ignored, and rebuilt"), 1u) << spoilt.run.err;
  EXPECT_GE(spoilt.rchar, kTree);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_LT(Sync().rchar, kBig / 4);
}

TEST_F(HashCacheTest, TwoSyncsAtOnceLeaveACacheBothCanTrust) {
  Counted a, b;
  std::thread other([&] { b = Sync(); });
  a = Sync();
  other.join();
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  ASSERT_EQ(b.run.status, 0) << b.run.err;
  Counted warm = Sync({"--verbose"});
  ASSERT_EQ(warm.run.status, 0) << warm.run.err;
  EXPECT_EQ(warm.run.err.find("hash cache"), std::string::npos) << warm.run.err;
  EXPECT_LT(warm.rchar, kBig / 4);
}

}  // namespace
}  // namespace ork::e2e
