/*
 * Drives HashCache through whole runs against a temporary tree and a temporary cache folder, and
 * checks the free helpers for settings, folder names, file system types and hash texts. The usual
 * path is to open a cache, Record a status with a made-up digest and Save, then open a second
 * cache, Find the key and ask Vouch whether the digest still holds. What passes between those runs
 * is the cache file itself, the fake clock, user and file system in `fake`, and the notes gathered
 * in `notes_`. Limits and the fake's values are set before the cache they should affect is opened,
 * and Save comes last on each cache that writes.
 */
#include "transfer/hash_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace ork::transfer {
namespace {

using ork::testing::TempFolder;
namespace fs = std::filesystem;

constexpr int64_t kSecond = 1'000'000'000;

// Reads the same kind of clock that file times are compared with, so the result can be set against
// a file's mtime or ctime directly.
int64_t RealNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * kSecond + ts.tv_nsec;
}

// The clock, the user and the file systems as a test wants them.
class FakeSystem final : public HashCacheSystem {
 public:
  // The fake clock stands still: it moves only when a test assigns now_ns. With a 10 s lead and
  // the 2 s rule, a file changed more than 8 s of real time after construction would count as
  // racy.
  int64_t now_ns = RealNow() + 10 * kSecond;  // files made now are not racy
  uid_t owner = ::geteuid();
  bool local = true;
  int64_t NowNs() const override { return now_ns; }
  uid_t Owner() const override { return owner; }
  bool LocalFileSystem(int /*fd*/) const override { return local; }
};

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed stat the
// test goes on with a status made from the zeroed struct.
FileStatus StatusOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return FileStatus::Of(st);
}

// Byte i is seed + i modulo 256, so Digest(1) is 1, 2, ... 16. Two different seeds differ in every
// byte, which lets a test tell which record an answer came from.
Md5Bytes Digest(uint8_t seed) {
  Md5Bytes d{};
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(seed + i);
  return d;
}

// Sets the file's modification time (not its change time, which nothing can).
void SetMtime(const std::string& path, int64_t mtime_ns) {
  // UTIME_OMIT leaves the access time alone. The call itself moves the change time to now, so a
  // status meant to match later must be taken after SetMtime, not before.
  struct timespec times[2] = {{0, UTIME_OMIT}, {mtime_ns / kSecond, mtime_ns % kSecond}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Waits until the file system's clock has moved past `ns`: a change made in
// the same tick would keep the times (the racy case, which the 2 s rule
// covers and a fake clock here does not).
void PassTick(int64_t ns) {
  // Reads the coarse clock because file systems commonly stamp files from it, and it can lag the
  // precise one by a tick. The wait ends after 200 sleeps of 1 ms even if the clock has not passed
  // `ns`.
  for (int i = 0; i < 200; ++i) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    if (int64_t{ts.tv_sec} * kSecond + ts.tv_nsec > ns) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class HashCacheTest : public ::testing::Test {
 public:
  // Public because the lambdas of the parameterised cases are not members, yet move the clock or
  // switch the file system through the fixture reference they get.
  FakeSystem fake;

 protected:
  // Each call stands for one run of the program. The cache keeps a pointer to `fake` and a note
  // callback bound to this fixture, so it must not outlive the fixture, and later changes to
  // `fake` reach a cache that is already open. The limits are copied here, so a test has to set
  // them first.
  std::unique_ptr<HashCache> OpenCache(HashCacheUse use = {}) {
    HashCacheOptions o;
    o.folder = cache_dir_.path() + "/ork";
    o.machine_id = "test-machine";
    o.use = use;
    o.system = &fake;
    o.max_entries = max_entries_;
    o.spill_records = spill_records_;
    o.note = [this](std::string_view n) { notes_.emplace_back(n); };
    return HashCache::Open(std::move(o));
  }
  // Must match the name the cache builds from the machine id given in OpenCache. Tests use this
  // path to inspect or spoil the file behind the cache's back.
  std::string CacheFile() const { return cache_dir_.path() + "/ork/hashes-test-machine"; }
  uint64_t KeyOf(const std::string& rel) const { return HashCache::Key(tree_.path(), rel); }

  // Records `rel` with its status now and `md5`, and saves.
  void RecordAndSave(const std::string& rel, const Md5Bytes& md5) {
    // The same status is passed as before and after, as if nothing changed during the read, and
    // the device is declared trusted. What remains to decide is the status itself and its distance
    // from the fake clock.
    auto cache = OpenCache();
    const FileStatus st = StatusOf(tree_ / rel);
    cache->Record(KeyOf(rel), st, st, md5, /*device_trusted=*/true);
    cache->Save();
  }

  // What a new run's cache vouches for `rel` given its status now.
  std::optional<Md5Bytes> Vouched(const std::string& rel, std::optional<FileStatus> status = {}) {
    auto cache = OpenCache();
    const FileStatus st = status ? *status : StatusOf(tree_ / rel);
    // The index 7 is arbitrary but not zero, so the check in the callback notices an index that
    // was not handed through.
    std::vector<HashCache::Probe> probes = {{KeyOf(rel), 7}};
    // Stays empty both when Find holds no such key and when Vouch refuses the record. Held tells
    // the two apart.
    std::optional<Md5Bytes> out;
    cache->Find(probes, [&](uint32_t index, const CachedHash& r, uint32_t ordinal) {
      EXPECT_EQ(index, 7u);
      out = cache->Vouch(r, ordinal, st, [] { return UniqueFd(::open("/", O_RDONLY)); });
    });
    cache->Save();  // as a run ends: what it saw counts as seen
    return out;
  }

  // Every key the cache file holds, as a new run finds them.
  size_t Held(const std::vector<std::string>& rels) {
    // Counts keys without asking Vouch, so a record that would be refused still counts. No Save
    // follows, so unlike Vouched this look does not renew the day a record was last seen.
    auto cache = OpenCache();
    std::vector<HashCache::Probe> probes;
    for (uint32_t i = 0; i < rels.size(); ++i) probes.push_back({KeyOf(rels[i]), i});
    size_t n = 0;
    cache->Find(probes, [&](uint32_t, const CachedHash&, uint32_t) { ++n; });
    return n;
  }

  // The tree and the cache live in separate folders, since a tree that contains the cache is not
  // to be served by it.
  TempFolder tree_{"hash-tree"};
  TempFolder cache_dir_{"hash-cache"};
  // The two limits repeat the defaults of HashCacheOptions. Tests shrink them so that dropping and
  // spilling happen with few records.
  size_t max_entries_ = 2'000'000;
  size_t spill_records_ = 65536;
  std::vector<std::string> notes_;
};

TEST_F(HashCacheTest, AnUnchangedFileIsVouchedForWithItsHash) {
  tree_.Write("a.txt", "alpha");
  RecordAndSave("a.txt", Digest(1));
  EXPECT_EQ(Vouched("a.txt"), Digest(1));
  struct stat st {};
  ASSERT_EQ(::stat(CacheFile().c_str(), &st), 0);
  // The mask 07777 drops the file type and keeps all permission bits, so a stray set-id or sticky
  // bit would fail too. The file must be private because a later run refuses one that is not.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((cache_dir_.path() + "/ork").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(notes_.empty()) << notes_.front();
}

// Every way a file's content can change under the same name must be seen.
struct ChangeCase {
  // Also becomes the test's suffix through the name generator below, so it has to be unique and
  // made of characters googletest accepts in a name.
  const char* name;
  // On entry `status` is the file's status before the change, which gives the cases the mtime to
  // restore. A case may alter it to fake a status that the disk cannot easily produce; otherwise
  // it leaves it alone and changes the file or the fake system.
  std::function<void(HashCacheTest&, const std::string& path, FileStatus& status)> change;
};

class ChangeTest : public HashCacheTest, public ::testing::WithParamInterface<ChangeCase> {};

// First proves that the untouched file is vouched for, then applies one change and expects a
// refusal. Without the first step, a cache that never vouched for anything would pass every case.
TEST_P(ChangeTest, IsSeen) {
  const std::string path = tree_.Write("f.bin", "0123456789");
  // An mtime one hour back is clearly not recent, and restoring it later is a real disguise: size
  // and mtime then match, and only the change time or the inode can give the rewrite away.
  SetMtime(path, RealNow() - 3600 * kSecond);
  const FileStatus before = StatusOf(path);
  RecordAndSave("f.bin", Digest(2));
  ASSERT_EQ(Vouched("f.bin"), Digest(2)) << "the unchanged file first";
  // A change made in the same tick as the recorded ctime could leave ctime equal, and the
  // rewritten file would look unchanged.
  PassTick(before.ctime_ns);
  FileStatus status = before;
  GetParam().change(*this, path, status);
  // An unaltered status means the case worked on the disk or the fake system, so the real status
  // is read now. The case that altered `dev` keeps its invented value, which a fresh stat would
  // wipe out.
  if (status == before) status = StatusOf(path);
  EXPECT_EQ(Vouched("f.bin", status), std::nullopt);
}

// The write has to come first, since writing sets the mtime that SetMtime then puts back.
void WriteKeepingMtime(const std::string& path, const std::string& content, int64_t mtime) {
  ork::testing::WriteFile(path, content);
  SetMtime(path, mtime);
}

// The file cases keep 10 bytes and the old mtime where they rewrite. The last three leave the
// status as it was and rely on the cache's own rules: an hour back puts the record in the future,
// 31 days exceed the 30 allowed, and a new cache asks again whether the device is local.
INSTANTIATE_TEST_SUITE_P(
    WaysToChange, ChangeTest,
    ::testing::Values(
        ChangeCase{"SameSizeRewrittenAndTimeSetBack",
                   [](HashCacheTest&, const std::string& p, FileStatus& s) {
                     WriteKeepingMtime(p, "abcdefghij", s.mtime_ns);
                   }},
        ChangeCase{"ReplacedByRename",
                   [](HashCacheTest&, const std::string& p, FileStatus& s) {
                     WriteKeepingMtime(p + ".new", "ABCDEFGHIJ", s.mtime_ns);
                     ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
                   }},
        ChangeCase{"TruncatedAndRewritten",
                   [](HashCacheTest&, const std::string& p, FileStatus& s) {
                     ASSERT_EQ(::truncate(p.c_str(), 0), 0);
                     WriteKeepingMtime(p, "9876543210", s.mtime_ns);
                   }},
        ChangeCase{"AnotherFileSystemAtThePath",
                   [](HashCacheTest&, const std::string&, FileStatus& s) { s.dev += 1; }},
        ChangeCase{"ModeChangedOnly",  // the change time moves; a rehash is the safe answer
                   [](HashCacheTest&, const std::string& p, FileStatus&) {
                     ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
                   }},
        ChangeCase{"TheClockMovedBack", [](HashCacheTest& t, const std::string&,
                                           FileStatus&) { t.fake.now_ns -= 3600 * kSecond; }},
        ChangeCase{"SeenLongAgo", [](HashCacheTest& t, const std::string&,
                                     FileStatus&) { t.fake.now_ns += 31 * 86400 * kSecond; }},
        ChangeCase{"OnANetworkFileSystemNow", [](HashCacheTest& t, const std::string&,
                                                 FileStatus&) { t.fake.local = false; }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST_F(HashCacheTest, AWriteWithinTwoSecondsOfTheHashIsNotRecorded) {
  const std::string path = tree_.Write("racy.txt", "now");
  // Taken after the write, so the hash seems to happen about 1 s after the change, inside the 2 s
  // limit. The later jump to 60 s shows that waiting does not make such a record good, and Held
  // shows it was never stored.
  fake.now_ns = RealNow() + kSecond;  // hashed within the tick's reach
  RecordAndSave("racy.txt", Digest(3));
  fake.now_ns = RealNow() + 60 * kSecond;
  EXPECT_EQ(Vouched("racy.txt"), std::nullopt);
  EXPECT_EQ(Held({"racy.txt"}), 0u);
}

TEST_F(HashCacheTest, StatusesWithoutInodeOrChangeTimeAreNeitherRecordedNorTrusted) {
  tree_.Write("a", "x");
  FileStatus st = StatusOf(tree_ / "a");
  // FileStatus lists device, inode, size, mtime and ctime, so the first entry lacks an inode and
  // the second a change time. The device is passed as trusted, leaving the zero field as the
  // reason for refusal.
  for (FileStatus bad : {FileStatus{st.dev, 0, st.size, st.mtime_ns, st.ctime_ns},
                         FileStatus{st.dev, st.ino, st.size, st.mtime_ns, 0}}) {
    auto cache = OpenCache();
    cache->Record(KeyOf("a"), bad, bad, Digest(4), true);
    cache->Save();
    EXPECT_EQ(Held({"a"}), 0u);
  }
  RecordAndSave("a", Digest(4));
  EXPECT_EQ(Vouched("a", FileStatus{st.dev, 0, st.size, st.mtime_ns, st.ctime_ns}), std::nullopt);
}

TEST_F(HashCacheTest, AStatusThatMovedDuringTheReadIsNotRecorded) {
  tree_.Write("a", "x");
  const FileStatus before = StatusOf(tree_ / "a");
  FileStatus after = before;
  // One nanosecond is enough: the statuses before and after the read must agree exactly, or the
  // digest may belong to a mixture of old and new bytes.
  after.mtime_ns += 1;
  auto cache = OpenCache();
  cache->Record(KeyOf("a"), before, after, Digest(5), true);
  cache->Save();
  EXPECT_EQ(Held({"a"}), 0u);
}

// A cache file that is not the user's own, private file of this version,
// whole, is ignored (one note) and rebuilt by the next run that writes.
struct DistrustCase {
  const char* name;
  std::function<void(HashCacheTest&, const std::string& file)> spoil;
  // A piece of the note that is expected, so each case also proves that the file was refused for
  // its own reason and not for another.
  const char* note;
};

class DistrustTest : public HashCacheTest, public ::testing::WithParamInterface<DistrustCase> {};

// One run meets the spoilt file, a second writes a record, and a third must accept the result
// without a note. "a" stays unknown afterwards because nothing is carried over from a file that
// was ignored.
TEST_P(DistrustTest, IgnoresAndRebuilds) {
  tree_.Write("a", "1");
  tree_.Write("b", "2");
  RecordAndSave("a", Digest(6));
  GetParam().spoil(*this, CacheFile());
  notes_.clear();
  EXPECT_EQ(Vouched("a"), std::nullopt);
  // Opening, finding and saving all happen inside Vouched, and together they may produce just one
  // note.
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_NE(notes_[0].find(GetParam().note), std::string::npos) << notes_[0];
  EXPECT_NE(notes_[0].find("ignored, and rebuilt"), std::string::npos) << notes_[0];

  fake.owner = ::geteuid();
  RecordAndSave("b", Digest(7));  // the rebuild: this run's records only
  notes_.clear();
  EXPECT_EQ(Vouched("b"), Digest(7));
  EXPECT_EQ(Vouched("a"), std::nullopt);
  EXPECT_TRUE(notes_.empty()) << notes_.front();
}

void Truncate(const std::string& file, off_t size) { ASSERT_EQ(::truncate(file.c_str(), size), 0); }

void FlipByte(const std::string& file, off_t at) {
  int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char c = 0;
  ASSERT_EQ(::pread(fd, &c, 1, at), 1);
  // XOR changes the byte whatever it held, whereas writing a fixed value could happen to store
  // what was already there.
  c = static_cast<char>(c ^ 0x40);
  ASSERT_EQ(::pwrite(fd, &c, 1, at), 1);
  ::close(fd);
}

// The file holds one record of 72 bytes behind a 64-byte header. Cutting it to 64 + 40 = 104 bytes
// leaves the header whole and the data short, offset 94 falls inside the record, and offset 8 lies
// in the header.
INSTANTIATE_TEST_SUITE_P(
    Spoilt, DistrustTest,
    ::testing::Values(
        DistrustCase{"ModeOpenToOthers",
                     [](HashCacheTest&, const std::string& f) { ::chmod(f.c_str(), 0644); },
                     "not of mode 0600"},
        DistrustCase{"TruncatedInTheMiddle",
                     [](HashCacheTest&, const std::string& f) { Truncate(f, 64 + 40); },
                     "truncated"},
        DistrustCase{"ABlockFailsItsCheck",
                     [](HashCacheTest&, const std::string& f) { FlipByte(f, 64 + 30); },
                     "fails its check"},
        DistrustCase{"AnotherVersion", [](HashCacheTest&, const std::string& f) { FlipByte(f, 8); },
                     "corrupt"},
        DistrustCase{"ALinkToElsewhere",
                     [](HashCacheTest&, const std::string& f) {
                       // The link leads to the intact cache file, so being a link is the only
                       // thing wrong with it.
                       ASSERT_EQ(::rename(f.c_str(), (f + ".real").c_str()), 0);
                       ASSERT_EQ(::symlink((f + ".real").c_str(), f.c_str()), 0);
                     },
                     "symbolic link"}),
    [](const ::testing::TestParamInfo<DistrustCase>& info) { return info.param.name; });

// Differs from a spoilt file: when the folder belongs to someone else nothing is rebuilt in it,
// and the note says "not used" instead of promising a rebuild.
TEST_F(HashCacheTest, AFolderOfAnotherUserIsNeitherReadNorWritten) {
  tree_.Write("a", "1");
  RecordAndSave("a", Digest(8));
  const auto size = fs::file_size(CacheFile());
  fake.owner += 1;  // as if another user owned what is there
  EXPECT_EQ(Vouched("a"), std::nullopt);
  RecordAndSave("a", Digest(9));
  ASSERT_EQ(notes_.size(), 2u);  // one for each run
  EXPECT_NE(notes_[0].find("owned by another user; not used"), std::string::npos) << notes_[0];
  EXPECT_EQ(fs::file_size(CacheFile()), size);
}

// Gives away only the file, while the folder still belongs to the user, so this reaches the
// ownership check on the file with a real owner and not the fake one.
TEST_F(HashCacheTest, AnotherUsersCacheIsIgnoredForReal) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  tree_.Write("a", "1");
  RecordAndSave("a", Digest(8));
  ASSERT_EQ(::chown(CacheFile().c_str(), 65534, 65534), 0);
  EXPECT_EQ(Vouched("a"), std::nullopt);
  ASSERT_FALSE(notes_.empty());
  EXPECT_NE(notes_.back().find("owned by another user"), std::string::npos);
}

TEST_F(HashCacheTest, AnotherFileSystemMountedAtThePathForReal) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  const std::string dir = tree_.MakeFolder("m");
  const std::string path = tree_.Write("m/f", "0123456789");
  SetMtime(path, RealNow() - 3600 * kSecond);
  const FileStatus before = StatusOf(path);
  RecordAndSave("m/f", Digest(9));
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  }
  // The path now leads into the mounted tmpfs. The new file has the recorded path, size and mtime,
  // as it would if another disk were mounted over the folder.
  WriteKeepingMtime(path, "abcdefghij", before.mtime_ns);
  // Asked while the mount is in place, because Vouched reads the status through the path. The
  // answer is kept so that the folder is unmounted before it is judged.
  const auto vouched = Vouched("m/f");
  ::umount2(dir.c_str(), MNT_DETACH);
  EXPECT_EQ(vouched, std::nullopt);
}

TEST_F(HashCacheTest, RehashTrustsNothingButRefreshesTheCache) {
  tree_.Write("a", "1");
  RecordAndSave("a", Digest(10));
  auto cache = OpenCache(HashCacheUse{/*read=*/false, /*write=*/true});
  std::vector<HashCache::Probe> probes = {{KeyOf("a"), 0}};
  cache->Find(probes, [](uint32_t, const CachedHash&, uint32_t) { FAIL() << "read under rehash"; });
  const FileStatus st = StatusOf(tree_ / "a");
  // The key is already in the file with Digest(10). Saving has to let this run's record win the
  // merge, even though the run never read the old one.
  cache->Record(KeyOf("a"), st, st, Digest(11), true);
  cache->Save();
  EXPECT_EQ(Vouched("a"), Digest(11));
}

TEST_F(HashCacheTest, NotWrittenWhenWritingIsOff) {
  tree_.Write("a", "1");
  auto cache = OpenCache(HashCacheUse{true, false});
  const FileStatus st = StatusOf(tree_ / "a");
  cache->Record(KeyOf("a"), st, st, Digest(12), true);
  cache->Save();
  // Checks the folder and not just the file: a run that may not write must not even create the
  // folder.
  EXPECT_FALSE(fs::exists(cache_dir_.path() + "/ork"));
}

TEST_F(HashCacheTest, ManyFilesSpilledAndMergedAreAllFound) {
  spill_records_ = 100;  // ten runs on disk, and some left in memory
  std::vector<std::string> rels;
  // Only "d/0" exists on disk. The other names serve as keys alone, which works because this form
  // of Record takes ready statuses and opens no file.
  for (int i = 0; i < 1050; ++i) rels.push_back("d/" + std::to_string(i));
  tree_.Write("d/0", "x");
  const FileStatus st = StatusOf(tree_ / "d/0");
  {
    auto cache = OpenCache();
    for (const std::string& rel : rels) cache->Record(KeyOf(rel), st, st, Digest(13), true);
    cache->Save();
  }
  EXPECT_EQ(Held(rels), rels.size());
  // A second run adding more keeps the first run's records.
  {
    auto cache = OpenCache();
    cache->Record(KeyOf("extra"), st, st, Digest(14), true);
    cache->Save();
  }
  rels.push_back("extra");
  EXPECT_EQ(Held(rels), rels.size());
  // The layout is a 64-byte header, 72 bytes a record and 8 for the check of each started block of
  // 64. For 1051 records that is 17 blocks, so 64 + 75672 + 136 = 75872 bytes. A duplicate or lost
  // record would change the sum.
  EXPECT_EQ(fs::file_size(CacheFile()), 64 + rels.size() * 72 + (rels.size() + 63) / 64 * 8);
}

TEST_F(HashCacheTest, RecordsNotSeenForThirtyDaysAreDropped) {
  tree_.Write("old", "1");
  tree_.Write("new", "2");
  RecordAndSave("old", Digest(15));
  // Day 20: "old" has gone unseen for 20 days, within the limit, so saving "new" must keep it.
  fake.now_ns += 20 * 86400 * kSecond;
  RecordAndSave("new", Digest(16));
  EXPECT_EQ(Held({"old", "new"}), 2u);
  fake.now_ns += 11 * 86400 * kSecond;  // "old" unseen for 31 days
  EXPECT_EQ(Vouched("old"), std::nullopt);
  EXPECT_EQ(Vouched("new"), Digest(16));  // seen again: kept 30 days more
  tree_.Write("third", "3");
  RecordAndSave("third", Digest(17));
  EXPECT_EQ(Held({"old"}), 0u);
  fake.now_ns += 25 * 86400 * kSecond;
  // Day 56: "new" was hashed on day 20, 36 days ago, but vouched for on day 31, 25 days ago. It
  // survives only because Vouched saved the renewed day.
  EXPECT_EQ(Vouched("new"), Digest(16));
}

// The 80 and 60 records make 140 against a limit of 100. Dropping 40 would be enough, but the 80
// older ones share one seen day and the test expects that day to go as a whole.
TEST_F(HashCacheTest, BeyondTheLimitTheOldestSeenGoFirst) {
  max_entries_ = 100;
  std::vector<std::string> older, newer;
  tree_.Write("x", "x");
  const FileStatus st = StatusOf(tree_ / "x");
  auto record = [&](const std::vector<std::string>& rels) {
    auto cache = OpenCache();
    for (const std::string& rel : rels) cache->Record(KeyOf(rel), st, st, Digest(18), true);
    cache->Save();
  };
  for (int i = 0; i < 80; ++i) older.push_back("o" + std::to_string(i));
  for (int i = 0; i < 60; ++i) newer.push_back("n" + std::to_string(i));
  record(older);
  fake.now_ns += 2 * 86400 * kSecond;
  record(newer);
  EXPECT_EQ(Held(newer), newer.size());
  EXPECT_EQ(Held(older), 0u);
  // 100 records fill two blocks, hence two checks of 8 bytes in the bound.
  EXPECT_LE(fs::file_size(CacheFile()), 64 + 100 * 72 + 2 * 8u);
}

TEST_F(HashCacheTest, TwoRunsAtOnceKeepBothRunsRecords) {
  tree_.Write("a", "1");
  tree_.Write("b", "2");
  tree_.Write("c", "3");
  RecordAndSave("c", Digest(19));
  auto first = OpenCache();
  auto second = OpenCache();  // both read the same file
  const FileStatus a = StatusOf(tree_ / "a"), b = StatusOf(tree_ / "b");
  first->Record(KeyOf("a"), a, a, Digest(20), true);
  second->Record(KeyOf("b"), b, b, Digest(21), true);
  first->Save();
  // By now the first run has replaced the file that the second one opened. Save must merge with
  // the file as it is now, or the record of "a" would be lost.
  second->Save();
  EXPECT_EQ(Vouched("a"), Digest(20));
  EXPECT_EQ(Vouched("b"), Digest(21));
  EXPECT_EQ(Vouched("c"), Digest(19));
}

TEST_F(HashCacheTest, KilledWhileWritingLeavesACacheTheNextRunTrusts) {
  tree_.Write("x", "x");
  const FileStatus st = StatusOf(tree_ / "x");
  // Each child writes a big file again and again; it is killed at some
  // moment of that, most often in the middle of a write.
  for (int round = 0; round < 4; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no end, so the child never returns into the test's teardown and only SIGKILL
      // stops it.
      for (int n = 0;; ++n) {
        auto cache = OpenCache();
        for (int i = 0; i < 20000; ++i) {
          // Round and pass are part of the name, so each pass adds 20000 new keys and the file to
          // be rewritten keeps growing.
          cache->Record(KeyOf("r" + std::to_string(round) + "-" + std::to_string(n) + "-" +
                              std::to_string(i)),
                        st, st, Digest(22), true);
        }
        cache->Save();
      }
    }
    // Waits 40, 77, 114 and 151 ms, so that the rounds interrupt the child at different points of
    // its work.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 37 * round));
    ::kill(child, SIGKILL);
    // The child is reaped before the parent opens the cache, so the parent meets only what the
    // killed run left behind and not a writer still at work.
    int status = 0;
    ::waitpid(child, &status, 0);
    notes_.clear();
    tree_.Write("after", "y");
    RecordAndSave("after", Digest(23));
    EXPECT_TRUE(notes_.empty()) << notes_.front();
    EXPECT_EQ(Vouched("after"), Digest(23));
  }
}

TEST_F(HashCacheTest, NotUsedForATreeThatHoldsIt) {
  tree_.Write("a", "1");
  RecordAndSave("a", Digest(24));
  auto cache = OpenCache();
  UniqueFd tree(::open(tree_.path().c_str(), O_RDONLY | O_DIRECTORY));
  // The cache sits in "ork" below this folder, so this checks a folder that contains the cache's
  // folder, not just the cache's folder itself.
  UniqueFd holder(::open(cache_dir_.path().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_FALSE(cache->Within(tree.get()));
  EXPECT_TRUE(cache->Within(holder.get()));
}

TEST(HashCacheUseTest, FromTheVariables) {
  // The table covers how the settings combine: an "off" word wins over --rehash in either letter
  // case, "on" allows writing under CI, and --rehash takes away reading alone. Under CI with
  // --rehash and no setting, neither reading nor writing is left.
  struct Case {
    const char* setting;
    const char* ci;
    bool rehash;
    HashCacheUse want;
  } cases[] = {
      {nullptr, nullptr, false, {true, true}},  {"", nullptr, false, {true, true}},
      {"0", nullptr, false, {false, false}},    {"off", "true", false, {false, false}},
      {"FALSE", nullptr, true, {false, false}}, {"no", nullptr, false, {false, false}},
      {nullptr, "true", false, {true, false}},  {nullptr, "1", false, {true, false}},
      {nullptr, "", false, {true, true}},       {nullptr, "false", false, {true, true}},
      {nullptr, "0", false, {true, true}},      {"1", "true", false, {true, true}},
      {"on", "yes", true, {false, true}},       {nullptr, nullptr, true, {false, true}},
      {nullptr, "true", true, {false, false}},
  };
  for (const Case& c : cases) {
    auto use = HashCacheUseFrom(c.setting, c.ci, c.rehash);
    ASSERT_TRUE(use) << (c.setting ? c.setting : "(unset)");
    EXPECT_EQ(*use, c.want) << (c.setting ? c.setting : "(unset)")
                            << " CI=" << (c.ci ? c.ci : "(unset)") << " rehash=" << c.rehash;
  }
  auto bad = HashCacheUseFrom("sometimes", nullptr, false);
  ASSERT_FALSE(bad);
  // The message must quote the variable with the value it was given, so the user can see what to
  // correct.
  EXPECT_NE(bad.error().Text().find("ORK_HASH_CACHE=\"sometimes\""), std::string::npos);
}

TEST(HashCacheFolderTest, XdgFirstThenHome) {
  EXPECT_EQ(HashCacheFolder("/x/cache", "/home/u"), "/x/cache/ork");
  // A relative XDG path is passed over rather than resolved against the working directory. The
  // next check makes sure a trailing slash in HOME is not doubled.
  EXPECT_EQ(HashCacheFolder("relative", "/home/u"), "/home/u/.cache/ork");
  EXPECT_EQ(HashCacheFolder(nullptr, "/home/u/"), "/home/u/.cache/ork");
  EXPECT_FALSE(HashCacheFolder(nullptr, nullptr).empty());  // the account's home
}

TEST(HashCacheFileSystemTest, NetworkAndFuseTypesAreKnown) {
  // The values are held in 64 bits, where 0xFF534D42 stays positive. Squeezed into a signed 32-bit
  // integer it would turn negative and no longer compare equal.
  for (int64_t t : {0x6969L, 0x65735546L, 0xFF534D42L, 0x01021997L}) {
    EXPECT_TRUE(IsNetworkOrFuseFileSystem(t)) << std::hex << t;
  }
  for (int64_t t : {0xEF53L, 0x01021994L, 0x9123683EL, 0x58465342L}) {  // ext4 tmpfs btrfs xfs
    EXPECT_FALSE(IsNetworkOrFuseFileSystem(t)) << std::hex << t;
  }
}

TEST(Md5HexTest, RoundTripAndRefusals) {
  const std::string hex = "0123456789abcdef0123456789abcdef";
  auto bytes = Md5FromHex(hex);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(Md5Hex(*bytes), hex);
  // Has the right length but capital letters, so it is refused for its case alone; the next text
  // is refused for its length.
  EXPECT_FALSE(Md5FromHex("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(Md5FromHex("0123"));
}

}  // namespace
}  // namespace ork::transfer
