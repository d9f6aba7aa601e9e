/*
 * Keeps MD5 sums of files between runs in a sorted, checksummed cache file, so that a file whose
 * status has not changed need not be read again. Open prepares the folder and maps the file, Find
 * joins sorted probes with the mapped records, and Vouch decides whether a found record may stand
 * in for hashing. New sums go through Record into memory and, past a limit, into sorted runs in a
 * spill file. Save merges those runs with the file then on disk under a lock and renames the
 * result into place. Find must run alone, before workers call Vouch and Record, and Save belongs
 * after them, as it reads the pending records without their mutex.
 */
#include "transfer/hash_cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

// The file is a Header, then blocks of up to 64 records, each block followed by its 8-byte check.
// Records are copied as they lie in memory, so a change to the layout of CachedHash needs a new
// kVersion unless its size changes too, which Mapped::Open also notices.
constexpr char kMagic[8] = {'o', 'r', 'k', 'h', 'a', 's', 'h', '\n'};
constexpr uint32_t kVersion = 1;
constexpr uint64_t kBlockRecords = 64;
constexpr int64_t kNsPerSecond = 1'000'000'000;
// Times closer than this to the moment of hashing prove nothing: a second write within the same
// clock step could leave the timestamps as they were.
constexpr int64_t kRacyNs = 2 * kNsPerSecond;
constexpr int64_t kSecondsPerDay = 86400;
// Pages of the mapping behind the reader are let go in steps of this size.
constexpr size_t kReleaseStep = size_t{1} << 20;
// Mask for the part of a key that comes from the path below the root; the 24 bits above it come
// from the root.
constexpr uint64_t kLow40 = (uint64_t{1} << 40) - 1;

// Stored byte for byte in the machine's own byte order. The check covers the reserved and unused
// fields as well, so they must be set to a fixed value before HeaderCheck runs; Writer::Finish
// zeroes them.
struct Header {
  char magic[8];
  uint32_t version;
  uint32_t record_size;
  uint32_t block_records;
  uint32_t reserved;
  uint64_t count;
  uint64_t generation;  ///< random per file: seeds every block's check
  uint64_t unused[2];
  uint64_t check;  ///< of the bytes before it
};
// 8 bytes of magic, four 4-byte fields, count and generation, two unused words and the check: 8 +
// 16 + 16 + 16 + 8 = 64, with no padding between them.
static_assert(sizeof(Header) == 64, "the header as it is in the file");

constexpr size_t kRecordSize = sizeof(CachedHash);
// Size of a full block with its check. The last block may be shorter, which is why offsets may be
// computed by multiplying only up to the start of a block.
constexpr size_t kBlockBytes = kBlockRecords * kRecordSize + sizeof(uint64_t);

// Hashes the bytes before `check`, so the field itself can be filled in afterwards.
uint64_t HeaderCheck(const Header& h) {
  return XXH3_64bits_withSeed(&h, offsetof(Header, check), 0x6f726b68617368);
}

// The seed mixes in the file's generation and the block's number, so an intact block that turns up
// at another place, or is left over from another cache file, fails as surely as a damaged one.
uint64_t BlockCheck(const void* records, size_t n, uint64_t generation, uint64_t block) {
  return XXH3_64bits_withSeed(records, n * kRecordSize,
                              generation ^ (block * 0x9E3779B97F4A7C15ULL));
}

// Rounds up: 130 records need (130 + 63) / 64 = 3 blocks, and 0 records need none.
uint64_t Blocks(uint64_t count) { return (count + kBlockRecords - 1) / kBlockRecords; }

// The exact size of a file of `count` records. Mapped::Open demands equality, which catches both a
// cut-off file and one with bytes appended.
uint64_t FileSize(uint64_t count) {
  return sizeof(Header) + count * kRecordSize + Blocks(count) * sizeof(uint64_t);
}

std::string SysText(int err) { return std::strerror(err); }

// The record kept of one key when several sources hold it: the one hashed
// last, then the one seen last.
bool Better(const CachedHash& a, const CachedHash& b) {
  if (a.recorded_s != b.recorded_s) return a.recorded_s > b.recorded_s;
  return a.seen_day > b.seen_day;
}

// The reasons a file there is not a cache this run may read.
std::string Unfit(const struct stat& st, uid_t owner) {
  // The mode must be exactly 0600, not just closed to others, which is why Save sets it with
  // fchmod and does not rely on the mode given to open. The caller takes an empty answer as fit.
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != owner) return "owned by another user";
  if ((st.st_mode & 07777) != 0600) return "not of mode 0600";
  return "";
}

// Compares without regard to case. A value that is neither Falsy nor Truthy is an error in
// HashCacheUseFrom, not a default.
bool Falsy(std::string_view v) {
  std::string lower(v);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "0" || lower == "false" || lower == "no" || lower == "off";
}

bool Truthy(std::string_view v) {
  std::string lower(v);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

// Works like mkdir -p: for "/a/b" it makes "/a" at index 2 and "/a/b" at the end. Starting at 1
// skips the leading slash. EEXIST is accepted even if the name is no folder; the O_DIRECTORY open
// in HashCache::Open then fails. On false, errno still tells why.
bool MakeFolders(const std::string& path) {
  // Missing parts are made private: nothing of the cache is for others.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Adds nothing: the base class already asks the real system, and other implementations override
// its methods to supply a clock, owner or file system of their own.
class RealSystem final : public HashCacheSystem {};

}  // namespace

// ---- The system ------------------------------------------------------------

int64_t HashCacheSystem::NowNs() const {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * kNsPerSecond + ts.tv_nsec;
}

uid_t HashCacheSystem::Owner() const { return ::geteuid(); }

bool HashCacheSystem::LocalFileSystem(int fd) const {
  struct statfs fs {};
  // When the type can't be told, the file system counts as not local, so its files are hashed
  // instead of looked up.
  if (::fstatfs(fd, &fs) != 0) return false;
  return !IsNetworkOrFuseFileSystem(static_cast<int64_t>(fs.f_type));
}

bool IsNetworkOrFuseFileSystem(int64_t f_type) {
  // linux/magic.h and the file systems' own sources; the type is compared
  // as the unsigned 32-bit value statfs gives.
  static constexpr uint32_t kRemote[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE (sshfs, s3fs, rclone mount, virtiofs, ...)
      0x73757245,  // CODA
      0x5346414F,  // AFS (OpenAFS)
      0x6B414653,  // kAFS
      0x00C36400,  // Ceph
      0x01021997,  // 9p (v9fs)
      0x0BD00BD0,  // Lustre
      0x564C,      // NCP
      0x01161970,  // GFS2
      0x7461636F,  // OCFS2
      0x47504653,  // GPFS
      0x786F4256,  // vboxsf
      0xBACBACBC,  // VMware hgfs
      0x19830326,  // FhGFS / BeeGFS
      0x013111A8,  // IBRIX
      0x61636673,  // ACFS
  };
  // The cast drops sign extension: where f_type is a signed 32-bit value, CIFS arrives as
  // -11317950 and becomes 0xFF534D42 again.
  const auto t = static_cast<uint32_t>(f_type);
  return std::find(std::begin(kRemote), std::end(kRemote), t) != std::end(kRemote);
}

// ---- Settings ----------------------------------------------------------------

std::optional<Md5Bytes> Md5FromHex(std::string_view hex) {
  // Takes exactly 32 lowercase digits; uppercase is refused, in line with what Md5Hex writes.
  if (hex.size() != 32) return std::nullopt;
  Md5Bytes out{};
  for (size_t i = 0; i < 32; ++i) {
    const char c = hex[i];
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // The even position holds the high half of the byte: "a7" gives 0xA0 from the first digit,
    // then 0xA7 once the second is or-ed in.
    out[i / 2] = static_cast<uint8_t>(out[i / 2] | (i % 2 == 0 ? v << 4 : v));
  }
  return out;
}

std::string Md5Hex(const Md5Bytes& md5) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[md5[i] >> 4];
    out[2 * i + 1] = kDigits[md5[i] & 15];
  }
  return out;
}

// An explicit setting beats the CI default, and `rehash` beats both as far as reading goes. With
// the setting "1" under CI the cache is still written; with "1" and `rehash` it is written but not
// read.
Result<HashCacheUse> HashCacheUseFrom(const char* setting, const char* ci, bool rehash) {
  HashCacheUse use;
  const std::string_view value = setting ? setting : "";
  bool forced = false;
  if (!value.empty()) {
    // Off means neither read nor written, so CI and `rehash` no longer matter.
    if (Falsy(value)) return HashCacheUse{false, false};
    if (!Truthy(value)) {
      return Error::New(std::string("Error! ") + kHashCacheVariable + "=\"" +
                        OneLine(std::string(value)) +
                        "\": use 0 (or false, no, off) to turn the hash cache off, 1 (or true, "
                        "yes, on) to use it");
    }
    forced = true;
  }
  const std::string_view ci_value = ci ? ci : "";
  const bool under_ci = !ci_value.empty() && ci_value != "0" && !Falsy(ci_value);
  // Under CI only writing is dropped; a cache that is already there can still be read.
  if (under_ci && !forced) use.write = false;
  if (rehash) use.read = false;
  return use;
}

// Relative values of either variable are passed over, since the cache would otherwise depend on
// the current folder. An empty result means that no folder was found, and HashCache::Open then
// leaves the cache unused.
std::string HashCacheFolder(const char* xdg_cache_home, const char* home) {
  if (xdg_cache_home && xdg_cache_home[0] == '/') return std::string(xdg_cache_home) + "/ork";
  std::string base = home && home[0] == '/' ? home : "";
  if (base.empty()) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r can return 0 and still find no entry, so `found` is tested as well. pw_dir points
    // into `buf`, hence the copy into `base` while the buffer is alive.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
      base = found->pw_dir;
    }
  }
  if (base.empty()) return "";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // "/root/" becomes "/root/.cache/ork"; a home of "/" is turned into nothing first, so the result
  // is "/.cache/ork" without a doubled slash.
  return (base == "/" ? std::string() : base) + "/.cache/ork";
}

// The id becomes part of the cache file's name, so machines sharing one home folder keep separate
// files. Device and inode numbers mean something only on the machine that saw them.
std::string MachineId() {
  auto clean = [](std::string text) {
    std::string out;
    for (char c : text) {
      // Letters, digits, "-" and "_" are kept, at most 64 of them. This drops the newline at the
      // end of the id file and any "/" that would change the file name's folder.
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') out.push_back(c);
      if (out.size() == 64) break;
    }
    return out;
  };
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) continue;
    char buf[128];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) continue;
    std::string id = clean(std::string(buf, static_cast<size_t>(n)));
    if (!id.empty()) return id;
  }
  char host[256] = {};
  // The buffer starts zeroed and its last byte is not offered to gethostname, so the name ends in
  // a null even when it is cut short.
  if (::gethostname(host, sizeof host - 1) == 0) {
    std::string id = clean(host);
    if (!id.empty()) return "host-" + id;
  }
  return "";
}

// ---- The file, mapped ----------------------------------------------------------

class HashCache::Mapped {
 public:
  // The file open at `fd`, checked: what is wrong with it when it is not a
  // cache this run can read.
  static std::unique_ptr<Mapped> Open(UniqueFd fd, uid_t owner, std::string& why) {
    // Owner, type and size are checked before the mapping, and the size must cover a Header before
    // one is copied out of it. The descriptor checked is the one mapped, so a rename in between
    // can't swap the file.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      why = SysText(errno);
      return nullptr;
    }
    why = Unfit(st, owner);
    if (!why.empty()) return nullptr;
    if (static_cast<uint64_t>(st.st_size) < sizeof(Header)) {
      why = "truncated";
      return nullptr;
    }
    void* at =
        ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (at == MAP_FAILED) {
      why = SysText(errno);
      return nullptr;
    }
    // From here on the object owns the mapping and the descriptor, so the early returns below
    // unmap and close through its destructor.
    auto m =
        std::unique_ptr<Mapped>(new Mapped(std::move(fd), at, static_cast<size_t>(st.st_size)));
    m->dev_ = st.st_dev;
    m->ino_ = st.st_ino;
    Header h;
    std::memcpy(&h, at, sizeof h);
    // The header check comes before the other fields are believed. A file of another version but
    // with a good check is reported as such, not as corrupt.
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || HeaderCheck(h) != h.check) {
      why = "not a hash cache, or corrupt";
      return nullptr;
    }
    if (h.version != kVersion || h.record_size != kRecordSize || h.block_records != kBlockRecords) {
      why = "of another version";
      return nullptr;
    }
    // Equality here is what lets Block and FirstKey read without bounds checks of their own,
    // provided the block number is below blocks().
    if (FileSize(h.count) != static_cast<uint64_t>(st.st_size)) {
      why = FileSize(h.count) > static_cast<uint64_t>(st.st_size) ? "truncated" : "corrupt";
      return nullptr;
    }
    m->count_ = h.count;
    m->generation_ = h.generation;
    return m;
  }
  ~Mapped() { ::munmap(base_, size_); }

  uint64_t count() const { return count_; }
  uint64_t blocks() const { return Blocks(count_); }
  int fd() const { return fd_.get(); }
  // Where record `ordinal` lies in the file.
  static off_t RecordOffset(uint64_t ordinal) {
    // Skips the checks of the blocks before it: record 130 is number 2 of block 2, so it lies at
    // 64 + 2 * kBlockBytes + 2 * kRecordSize.
    return static_cast<off_t>(sizeof(Header) + ordinal / kBlockRecords * kBlockBytes +
                              ordinal % kBlockRecords * kRecordSize);
  }
  bool Same(const Mapped& other) const {
    return dev_ == other.dev_ && ino_ == other.ino_ && generation_ == other.generation_;
  }
  // Device and inode identify the file even after its name has been given to another one. Both
  // inodes exist while this mapping holds its file open, so the number can't have been reused.
  bool SameAs(const struct stat& st) const { return st.st_dev == dev_ && st.st_ino == ino_; }

  size_t BlockCount(uint64_t b) const {
    // Full except perhaps for the last: of 130 records, block 2 holds min(64, 130 - 128) = 2. A
    // block number at or past blocks() would wrap the subtraction.
    return static_cast<size_t>(std::min<uint64_t>(kBlockRecords, count_ - b * kBlockRecords));
  }
  // The first key of block `b`, unchecked: only for finding one's way.
  uint64_t FirstKey(uint64_t b) const {
    uint64_t key;
    std::memcpy(&key, Offset(b), sizeof key);
    return key;
  }
  // The records of block `b` (BlockCount of them), or null when its check
  // fails or its keys are out of order.
  const CachedHash* Block(uint64_t b) const {
    const char* at = Offset(b);
    const size_t n = BlockCount(b);
    uint64_t check;
    std::memcpy(&check, at + n * kRecordSize, sizeof check);
    if (BlockCheck(at, n, generation_, b) != check) return nullptr;
    const auto* records = reinterpret_cast<const CachedHash*>(at);
    for (size_t i = 1; i < n; ++i) {
      // Keys must strictly rise, so a repeated key fails too. Find and the merge both rely on this
      // order. The pointer returned goes into the mapping and is good as long as the Mapped lives.
      if (records[i - 1].key >= records[i].key) return nullptr;
    }
    return records;
  }
  // The last block whose first key is at most `key` (0 when none is).
  uint64_t BlockFor(uint64_t key, uint64_t from) const {
    // A binary search over blocks `from` onwards. With first keys 10, 50 and 90 and the key 60,
    // mid 1 raises lo to 1 and mid 2 lowers hi to 2, giving block 1. If `from` equals blocks() it
    // comes back unchanged, which ends the loop in Find.
    uint64_t lo = from, hi = blocks();
    while (hi - lo > 1) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (FirstKey(mid) <= key) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  // Lets every page go (the mapping stays).
  void ReleaseAll() {
    ::madvise(base_, size_, MADV_DONTNEED);
    released_ = 0;
  }
  // Lets the pages before block `b` go (the mapping stays).
  void Release(uint64_t b) {
    const size_t upto = static_cast<size_t>(Offset(b) - static_cast<const char*>(base_));
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Rounded down, because the page in which block `b` starts may also hold the end of the one
    // before. Little is lost if a dropped page is needed again: it is read back from the file.
    const size_t aligned = upto / page * page;
    if (aligned < released_ + kReleaseStep) return;
    ::madvise(static_cast<char*>(base_) + released_, aligned - released_, MADV_DONTNEED);
    released_ = aligned;
  }

 private:
  Mapped(UniqueFd fd, void* base, size_t size) : fd_(std::move(fd)), base_(base), size_(size) {}
  const char* Offset(uint64_t b) const {
    return static_cast<const char*>(base_) + sizeof(Header) + b * kBlockBytes;
  }

  UniqueFd fd_;
  void* base_;
  size_t size_;
  size_t released_ = 0;
  uint64_t count_ = 0;
  uint64_t generation_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

namespace {

// Writes records (in key order) as a cache file: blocks and their checks
// through a buffer, the header last.
class Writer {
 public:
  // Expects an empty file positioned at its start, since blocks are written at the current
  // position. The generation is drawn anew for each file.
  explicit Writer(int fd) : fd_(fd) {
    std::random_device random;
    generation_ = (uint64_t{random()} << 32) ^ random();
    buf_.reserve(size_t{1} << 20);
    // Zeros hold the header's place. Until Finish fills it in, the magic is missing and
    // Mapped::Open refuses the file.
    buf_.resize(sizeof(Header));  // written at the end
  }
  // Keys must come in strictly rising order, or the reader will reject the block; WriteMerged sees
  // to that by passing each key once.
  void Add(const CachedHash& r) {
    block_.push_back(r);
    if (block_.size() == kBlockRecords) EndBlock();
  }
  // Includes records still waiting in the unfinished block, so the limit in WriteMerged holds
  // exactly.
  uint64_t count() const { return count_ + block_.size(); }
  bool Finish() {
    if (!block_.empty()) EndBlock();
    if (!Flush()) return false;
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kVersion;
    h.record_size = kRecordSize;
    h.block_records = kBlockRecords;
    h.count = count_;
    h.generation = generation_;
    h.check = HeaderCheck(h);
    // pwrite goes to offset 0 without moving the file position. The header is written after the
    // blocks because the count is known only then.
    return ok_ && ::pwrite(fd_, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
  }
  int error() const { return error_; }

 private:
  void EndBlock() {
    const char* bytes = reinterpret_cast<const char*>(block_.data());
    buf_.append(bytes, block_.size() * kRecordSize);
    // The block number goes into the check and then advances; it must match the number
    // Mapped::Block later uses.
    const uint64_t check = BlockCheck(bytes, block_.size(), generation_, blocks_++);
    buf_.append(reinterpret_cast<const char*>(&check), sizeof check);
    count_ += block_.size();
    block_.clear();
    // The result can be ignored here: a failure stays in ok_, which Finish tests.
    if (buf_.size() >= (size_t{1} << 20)) Flush();
  }
  bool Flush() {
    size_t done = 0;
    while (ok_ && done < buf_.size()) {
      const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write that makes no progress is treated as an I/O error; otherwise the loop would spin.
      // The buffer is cleared even after a failure, so memory stays bounded while the merge runs
      // on.
      if (n <= 0) {
        ok_ = false;
        error_ = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<size_t>(n);
    }
    buf_.clear();
    return ok_;
  }

  int fd_;
  uint64_t generation_ = 0;
  std::string buf_;
  std::vector<CachedHash> block_;
  uint64_t count_ = 0;
  uint64_t blocks_ = 0;
  bool ok_ = true;
  int error_ = 0;
};

// One sorted stream of records for the merge.
class Source {
 public:
  virtual ~Source() = default;
  // The current record, or null at the end.
  virtual const CachedHash* Current() const = 0;
  // Call it only while Current() is not null. It may overwrite the record Current() pointed to, so
  // a caller that still needs that record must copy it first.
  virtual void Next() = 0;
  // True when the source met a block it does not trust.
  virtual bool Broken() const { return false; }
};

// Walks a mapped cache file block by block, checking each block as it is reached. The file must
// outlive the source.
class FileSource final : public Source {
 public:
  // `touched` (when given) tells which records this run saw: they are
  // written as seen today.
  FileSource(HashCache::Mapped& file, std::function<bool(uint64_t)> touched, uint32_t today)
      : file_(file), touched_(std::move(touched)), today_(today) {
    Load();
  }
  const CachedHash* Current() const override { return block_ ? &current_ : nullptr; }
  void Next() override {
    if (++at_ < n_) {
      Take();
      return;
    }
    ++b_;
    Load();
  }
  bool Broken() const override { return broken_; }

 private:
  void Load() {
    block_ = nullptr;
    if (b_ >= file_.blocks()) return;
    block_ = file_.Block(b_);
    // Block checks the order inside a block; this checks it across the boundary. A broken block
    // looks like the end of the stream, so a caller must ask Broken() before it believes the
    // result complete.
    if (!block_ || (have_last_ && block_[0].key <= last_)) {
      block_ = nullptr;
      broken_ = true;
      return;
    }
    file_.Release(b_);
    n_ = file_.BlockCount(b_);
    at_ = 0;
    Take();
  }
  void Take() {
    // A copy, since the mapping is read-only and seen_day may have to change.
    current_ = block_[at_];
    last_ = current_.key;
    have_last_ = true;
    // The bit is looked up by ordinal, the record's position in the whole file: record 2 of block
    // 2 is 2 * 64 + 2 = 130, the number Find handed out.
    if (touched_ && touched_(b_ * kBlockRecords + at_)) current_.seen_day = today_;
  }

  HashCache::Mapped& file_;
  std::function<bool(uint64_t)> touched_;
  uint32_t today_;
  uint64_t b_ = 0;
  const CachedHash* block_ = nullptr;
  size_t n_ = 0;
  size_t at_ = 0;
  CachedHash current_{};
  uint64_t last_ = 0;
  bool have_last_ = false;
  bool broken_ = false;
};

// Borrows the array: it must stay unchanged, and not be reallocated, while the source is in use.
class ArraySource final : public Source {
 public:
  ArraySource(const CachedHash* begin, size_t n) : at_(begin), end_(begin + n) {}
  const CachedHash* Current() const override { return at_ < end_ ? at_ : nullptr; }
  void Next() override { ++at_; }

 private:
  const CachedHash* at_;
  const CachedHash* end_;
};

// A mapping of a part of the spill file (a sorted run).
class RunSource final : public Source {
 public:
  RunSource(int fd, int64_t offset, size_t count) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // mmap wants an offset on a page boundary. With 4096-byte pages, a run at offset 5000 is
    // mapped from 4096 and its records begin 904 bytes in.
    const auto start = static_cast<size_t>(offset) / page * page;
    skip_ = static_cast<size_t>(offset) - start;
    size_ = skip_ + count * kRecordSize;
    if (size_ == 0) return;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
    if (at == MAP_FAILED) {
      broken_ = true;
      return;
    }
    base_ = at;
    const auto* records = reinterpret_cast<const CachedHash*>(static_cast<char*>(at) + skip_);
    array_.emplace(records, count);
  }
  ~RunSource() override {
    if (base_) ::munmap(base_, size_);
  }
  const CachedHash* Current() const override { return array_ ? array_->Current() : nullptr; }
  void Next() override { array_->Next(); }
  bool Broken() const override { return broken_; }

 private:
  void* base_ = nullptr;
  size_t size_ = 0;
  size_t skip_ = 0;
  std::optional<ArraySource> array_;
  bool broken_ = false;
};

}  // namespace

// ---- The cache of a run ----------------------------------------------------------

HashCache::HashCache(HashCacheOptions options)
    : options_(std::move(options)), system_(options_.system) {
  static const RealSystem kReal;
  if (!system_) system_ = &kReal;
}

HashCache::~HashCache() = default;

// Returns an object whatever goes wrong; a cache that can't be used leaves a note instead of
// stopping the run. Reading and writing are switched on at the very end, once the folder has
// passed its checks.
std::unique_ptr<HashCache> HashCache::Open(HashCacheOptions options) {
  std::unique_ptr<HashCache> cache(new HashCache(std::move(options)));
  HashCache& c = *cache;
  const HashCacheUse use = c.options_.use;
  if (!use.read && !use.write) return cache;
  if (c.options_.folder.empty() || c.options_.machine_id.empty()) {
    c.Note("hash cache: no folder for it (neither XDG_CACHE_HOME nor HOME); not used");
    return cache;
  }
  c.name_ = "hashes-" + c.options_.machine_id;
  if (use.write && !MakeFolders(c.options_.folder)) {
    c.Note("hash cache " + OneLine(c.options_.folder) + ": " + SysText(errno) + "; not used");
    return cache;
  }
  c.folder_ = UniqueFd(::open(c.options_.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!c.folder_.valid()) {
    // A missing folder is no problem for a run that only reads: nothing has been cached yet.
    if (errno != ENOENT) {
      c.Note("hash cache " + OneLine(c.options_.folder) + ": " + SysText(errno) + "; not used");
    }
    return cache;
  }
  struct stat st {};
  if (::fstat(c.folder_.get(), &st) != 0 || st.st_uid != c.system_->Owner()) {
    c.Note("hash cache " + OneLine(c.options_.folder) + ": owned by another user; not used");
    c.folder_.Reset();
    return cache;
  }
  // Permissions for group or others are taken away if this run writes. A run that only reads
  // changes nothing on disk and so does without the cache.
  if ((st.st_mode & 077) != 0 && (!use.write || ::fchmod(c.folder_.get(), 0700) != 0)) {
    c.Note("hash cache " + OneLine(c.options_.folder) + ": open to other users; not used");
    c.folder_.Reset();
    return cache;
  }
  c.reading_ = use.read;
  c.writing_ = use.write;
  if (c.reading_) c.OpenFile();
  return cache;
}

void HashCache::OpenFile() {
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps the open from hanging
  // if a FIFO bears the name; Unfit then turns it down.
  UniqueFd fd(
      ::openat(folder_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    // No file yet is the normal first run and gets no note.
    if (errno != ENOENT) Ignore(errno == ELOOP ? "a symbolic link" : SysText(errno));
    return;
  }
  std::string why;
  file_ = Mapped::Open(std::move(fd), system_->Owner(), why);
  if (!file_) return Ignore(why);
  if (writing_ && file_->count() > 0) {
    // One bit per record: 130 records take (130 + 63) / 64 = 3 words, which start at zero. Without
    // writing there is nothing to mark, so no bitmap is made.
    touched_words_ = static_cast<size_t>((file_->count() + 63) / 64);
    touched_ = std::make_unique<std::atomic<uint64_t>[]>(touched_words_);
  }
}

std::string HashCache::FilePath() const {
  return options_.folder + "/" + (name_.empty() ? "hashes" : name_);
}

void HashCache::Note(const std::string& text) {
  // The set drops repeats, so a condition met by many files is told once. The callback runs with
  // the mutex held and must not lead back into Note.
  std::lock_guard<std::mutex> lock(notes_mu_);
  if (!noted_.insert(text).second) return;
  if (options_.note) options_.note(text);
}

void HashCache::Ignore(const std::string& why) {
  Note("hash cache " + OneLine(FilePath()) + ": " + why + "; ignored, and rebuilt");
  // References to the mapping are dead after this. rebuild_ makes Save write a file even without
  // new records, and keeps it from merging the rejected one.
  file_.reset();
  rebuild_ = true;
}

void HashCache::Disable(std::string_view why) {
  if (reading_ || writing_) Note("hash cache: " + std::string(why) + "; not used");
  reading_ = false;
  writing_ = false;
  file_.reset();
}

// Tells whether the cache folder is `root_fd` or lies below it, by climbing ".." and comparing
// device and inode. Symbolic links in either path make no difference that way. A failed step
// answers false.
bool HashCache::Within(int root_fd) const {
  if (!folder_.valid()) return false;
  struct stat root {};
  if (::fstat(root_fd, &root) != 0) return false;
  UniqueFd at(::dup(folder_.get()));
  for (int depth = 0; at.valid() && depth < 256; ++depth) {
    struct stat st {};
    if (::fstat(at.get(), &st) != 0) return false;
    if (st.st_dev == root.st_dev && st.st_ino == root.st_ino) return true;
    UniqueFd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat parent {};
    if (!up.valid() || ::fstat(up.get(), &parent) != 0) return false;
    if (parent.st_dev == st.st_dev && parent.st_ino == st.st_ino) return false;  // "/"
    at = std::move(up);
  }
  return false;
}

// The root's hash fills the top 24 bits, so records of one tree lie together in the file and a
// run's lookups touch neighbouring blocks. Different paths can share a key; that is why Vouch
// compares the file's status too.
uint64_t HashCache::Key(std::string_view root, std::string_view below) {
  const uint64_t tree = XXH3_64bits(root.data(), root.size()) & 0xFFFFFF;
  return (tree << 40) | (XXH3_64bits(below.data(), below.size()) & kLow40);
}

int64_t HashCache::Now() const { return system_->NowNs(); }

uint32_t HashCache::Today() const {
  const int64_t now = Now();
  return now <= 0 ? 0 : static_cast<uint32_t>(now / kNsPerSecond / kSecondsPerDay);
}

// Walks probes and blocks side by side in key order. `found` gets the probe's index, the record
// and its ordinal; the record lies in the mapping, so copy what must outlast the call. The probes
// are left sorted by key even when there is no file to search.
void HashCache::Find(std::vector<Probe>& probes,
                     const std::function<void(uint32_t, const CachedHash&, uint32_t)>& found) {
  std::sort(probes.begin(), probes.end(),
            [](const Probe& a, const Probe& b) { return a.key < b.key; });
  if (!reading_ || !file_ || probes.empty() || file_->count() == 0) return;
  Mapped& file = *file_;
  // The pages go back to the system on every way out; a block that fails
  // its check drops the mapping itself (Ignore), and then nothing is left.
  struct Done {
    std::unique_ptr<Mapped>& file;
    ~Done() {
      if (file) file->ReleaseAll();
    }
  } done{file_};
  size_t i = 0;
  uint64_t b = file.BlockFor(probes.front().key, 0);
  bool have_last = false;
  uint64_t last = 0;
  // With first keys 10, 50 and 90 and probes 12 and 95, block 0 is read, then BlockFor goes
  // straight to block 2 and block 1 stays untouched. Searching from b + 1 means each round moves
  // forward.
  while (b < file.blocks() && i < probes.size()) {
    const CachedHash* block = file.Block(b);
    if (!block || (have_last && block[0].key <= last)) {
      // Records already handed out came from blocks that passed. Their ordinals do no harm later,
      // as Seen and ReadRecord return at once when file_ is gone.
      Ignore("a block fails its check");
      return;
    }
    const size_t n = file.BlockCount(b);
    for (size_t r = 0; r < n && i < probes.size(); ++r) {
      while (i < probes.size() && probes[i].key < block[r].key) ++i;
      // `j` runs ahead while `i` stays, so several probes with the same key each get the record.
      for (size_t j = i; j < probes.size() && probes[j].key == block[r].key; ++j) {
        found(probes[j].index, block[r], static_cast<uint32_t>(b * kBlockRecords + r));
      }
    }
    last = block[n - 1].key;
    have_last = true;
    while (i < probes.size() && probes[i].key <= last) ++i;
    if (i == probes.size()) break;
    // The next block that may hold the next key; those between are skipped
    // (and the order across them is not known).
    const uint64_t next = file.BlockFor(probes[i].key, b + 1);
    if (next != b + 1) have_last = false;
    b = next;
    file.Release(b);
  }
}

// Whether a record is fit for use by its own dates, before any comparison with the file on disk. A
// time of recording in the future means the clock was set back, and the record is refused.
bool HashCache::Fresh(const CachedHash& r) const {
  const int64_t now = Now();
  const int64_t recorded = int64_t{r.recorded_s} * kNsPerSecond;
  if (r.ino == 0 || r.ctime_ns == 0 || recorded > now) return false;
  // The record keeps whole seconds: it was made before the next one began.
  const int64_t latest = recorded + kNsPerSecond - 1;
  // Recorded in second 100, a record was made by 100.999999999 at the latest, so file times up to
  // 98.999999999 pass. This is never stricter than the test in Record, which used the exact time.
  if (r.mtime_ns > latest - kRacyNs || r.ctime_ns > latest - kRacyNs) return false;
  const uint32_t today = Today();
  // The first comparison also keeps the unsigned subtraction from wrapping for a day in the
  // future.
  return r.seen_day <= today && today - r.seen_day <= options_.max_age_days;
}

bool HashCache::TrustsDevice(uint64_t dev, const std::function<UniqueFd()>& fd_on_device) {
  {
    std::lock_guard<std::mutex> lock(devices_mu_);
    if (auto it = devices_.find(dev); it != devices_.end()) return it->second;
  }
  // The mutex is not held while the descriptor is fetched and the file system asked. Two threads
  // may judge the same device at once; both store their answer under the same key.
  UniqueFd fd = fd_on_device ? fd_on_device() : UniqueFd();
  const bool local = fd.valid() && system_->LocalFileSystem(fd.get());
  if (!local && fd.valid()) Note("hash cache: not used for files on a network or FUSE file system");
  if (!fd.valid()) return false;  // judged next time
  std::lock_guard<std::mutex> lock(devices_mu_);
  devices_[dev] = local;
  return local;
}

bool HashCache::TrustsDevice(uint64_t dev, int fd) {
  // A duplicate, because the UniqueFd closes what it holds and the caller's descriptor must stay
  // open.
  return TrustsDevice(dev, [fd] { return UniqueFd(::dup(fd)); });
}

std::optional<Md5Bytes> HashCache::Vouch(const CachedHash& record, uint32_t ordinal,
                                         const FileStatus& status,
                                         const std::function<UniqueFd()>& fd_on_device) {
  if (!reading_ || status.ino == 0 || status.ctime_ns == 0) return std::nullopt;
  // The status must match in full and the record be fresh before the device is asked about, which
  // may need a descriptor to be opened.
  if (record.Status() != status || !Fresh(record)) return std::nullopt;
  if (!TrustsDevice(status.dev, fd_on_device)) return std::nullopt;
  // Marked only if the stored day would change, so a second run on the same day gives Save no
  // reason to rewrite the file.
  if (record.seen_day < Today()) Seen(ordinal);
  return record.md5;
}

void HashCache::Seen(uint32_t ordinal) {
  if (!writing_ || !file_ || ordinal >= file_->count()) return;
  // Made once, before the first worker starts (Find runs alone); see Save.
  if (!touched_) return;
  // Workers may mark records of the same word at once, hence the atomic or. Ordinal 130 sets bit 2
  // of word 2.
  touched_[ordinal / 64].fetch_or(uint64_t{1} << (ordinal % 64), std::memory_order_relaxed);
  any_touched_.store(true, std::memory_order_relaxed);
}

std::optional<CachedHash> HashCache::ReadRecord(uint32_t ordinal) const {
  if (!reading_ || !file_ || ordinal >= file_->count()) return std::nullopt;
  CachedHash r;
  // Reads through the descriptor, so pages that Find let go are not mapped in again. A short read
  // gives nothing.
  const ssize_t n = ::pread(file_->fd(), &r, sizeof r, Mapped::RecordOffset(ordinal));
  if (n != static_cast<ssize_t>(sizeof r)) return std::nullopt;
  return r;
}

void HashCache::Record(uint64_t key, int fd, const FileStatus& before, std::string_view hex) {
  if (!writing_) return;
  auto md5 = Md5FromHex(hex);
  if (!md5) return;
  // No second look after the read: a change during it moves the change
  // time (to now, and the status before was at least 2 s old), so the
  // record would never match the file again.
  Record(key, before, before, *md5, TrustsDevice(before.dev, fd));
}

void HashCache::Record(uint64_t key, const FileStatus& before, const FileStatus& after,
                       const Md5Bytes& md5, bool device_trusted) {
  // A status that differs before and after the read means the sum may mix old and new content. An
  // inode or change time of 0 can't identify a file.
  if (!writing_ || !device_trusted || before != after || before.ino == 0 || before.ctime_ns == 0) {
    return;
  }
  const int64_t now = Now();
  if (now <= 0) return;
  // At time 100.3 a file changed at 98.2 is recorded and one changed at 98.4 is not; the latter is
  // simply hashed again next time.
  if (before.mtime_ns > now - kRacyNs || before.ctime_ns > now - kRacyNs) return;
  const int64_t recorded_s = now / kNsPerSecond;  // as the file keeps it
  CachedHash r;
  r.key = key;
  r.dev = before.dev;
  r.ino = before.ino;
  r.size = before.size;
  r.mtime_ns = before.mtime_ns;
  r.ctime_ns = before.ctime_ns;
  r.md5 = md5;
  r.recorded_s = static_cast<uint32_t>(std::min<int64_t>(recorded_s, UINT32_MAX));
  r.seen_day = static_cast<uint32_t>(recorded_s / kSecondsPerDay);
  std::lock_guard<std::mutex> lock(pending_mu_);
  pending_.push_back(r);
  // Spill runs under pending_mu_, so other workers wait while a run is sorted and written.
  if (pending_.size() >= options_.spill_records) Spill();
}

void HashCache::Spill() {
  if (spill_failed_) return;
  if (!spill_.valid()) {
    // An unnamed file vanishes with its descriptor. Where O_TMPFILE is not supported, the named
    // file is unlinked at once to the same effect.
    spill_ = UniqueFd(::openat(folder_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!spill_.valid()) {
      std::string name = FilePath() + ".spill-XXXXXX";
      spill_ = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
      if (spill_.valid()) ::unlink(name.c_str());
    }
    if (!spill_.valid()) {
      // Kept in memory instead: more memory, but nothing lost.
      spill_failed_ = true;
      return;
    }
  }
  std::sort(pending_.begin(), pending_.end(),
            [](const CachedHash& a, const CachedHash& b) { return a.key < b.key; });
  const off_t offset = ::lseek(spill_.get(), 0, SEEK_END);
  const char* bytes = reinterpret_cast<const char*>(pending_.data());
  size_t left = pending_.size() * kRecordSize;
  while (left > 0) {
    const ssize_t n = ::write(spill_.get(), bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      spill_failed_ = true;
      // Cuts off the half-written run. pending_ still holds its records and earlier runs stay
      // usable, so Save can merge both.
      if (offset >= 0) (void)::ftruncate(spill_.get(), offset);
      return;
    }
    bytes += n;
    left -= static_cast<size_t>(n);
  }
  // Noted only after the whole run is written; the offset and count are what RunSource needs to
  // map it.
  runs_.push_back(Run{offset, pending_.size()});
  pending_.clear();
}

// Merges this run's records with `old` (may be null) into `out`, one record per key. It reads
// pending_ and runs_ without using them up, so Save can call it again after a failure.
bool HashCache::WriteMerged(int out, Mapped* old, bool with_touches, std::string& why) {
  const uint32_t today = Today();
  std::sort(pending_.begin(), pending_.end(),
            [](const CachedHash& a, const CachedHash& b) { return a.key < b.key; });
  const std::function<bool(uint64_t)> touched = [this](uint64_t ordinal) {
    return (touched_[ordinal / 64].load(std::memory_order_relaxed) >> (ordinal % 64)) & 1;
  };
  // This run's records first: on a tie (hashed in the same second) the
  // first source's record is kept.
  std::vector<std::unique_ptr<Source>> sources;
  sources.push_back(std::make_unique<ArraySource>(pending_.data(), pending_.size()));
  for (const Run& run : runs_) {
    sources.push_back(std::make_unique<RunSource>(spill_.get(), run.offset, run.count));
  }
  if (old) {
    sources.push_back(std::make_unique<FileSource>(
        *old, with_touches && touched_ ? touched : std::function<bool(uint64_t)>(), today));
  }

  // Beyond max_entries, the oldest-seen days go first.
  uint64_t total = pending_.size();
  for (const Run& run : runs_) total += run.count;
  if (old) total += old->count();
  // Days before this one are dropped: on day 20000 with a limit of 30 days, the cutoff is 19970.
  uint32_t cutoff = today >= options_.max_age_days ? today - options_.max_age_days : 0;
  if (total > options_.max_entries && old) {
    std::map<uint32_t, uint64_t, std::greater<>> days;
    FileSource count(*old, {}, today);
    for (; count.Current(); count.Next()) ++days[count.Current()->seen_day];
    // Example: a limit of 100, 40 new records, and old ones of 30 today, 20 yesterday and 25 the
    // day before. 40 + 30 + 20 = 90 fits, 115 does not, so the cutoff becomes yesterday. Keys held
    // twice are counted twice, so more may go than strictly needed.
    uint64_t kept = total - (old ? old->count() : 0);
    for (const auto& [day, n] : days) {
      if (day >= today || kept + n <= options_.max_entries) {
        kept += n;
        continue;
      }
      cutoff = std::max(cutoff, day + 1);
      break;
    }
  }

  Writer writer(out);
  for (;;) {
    const CachedHash* best = nullptr;
    for (const auto& s : sources) {
      const CachedHash* c = s->Current();
      // Better is strict, so on a full tie the earlier source keeps its place.
      if (c && (!best || c->key < best->key || (c->key == best->key && Better(*c, *best)))) {
        best = c;
      }
    }
    if (!best) break;
    // Copied before the sources move on, since FileSource reuses the record it points to.
    const CachedHash chosen = *best;
    for (const auto& s : sources) {
      while (s->Current() && s->Current()->key == chosen.key) s->Next();
    }
    if (chosen.seen_day < cutoff || chosen.seen_day > today) continue;
    // The last guard on the size. Records arrive in key order, so what is left out here are the
    // highest keys, whatever their age.
    if (writer.count() >= options_.max_entries) continue;
    writer.Add(chosen);
  }
  for (const auto& s : sources) {
    // A broken source has ended early without a sign in the output, so the result is refused as a
    // whole.
    if (s->Broken()) {
      why = "a block fails its check";
      return false;
    }
  }
  if (!writer.Finish()) {
    why = SysText(writer.error());
    return false;
  }
  return true;
}

// Lock, read the file there, write a new one beside it, rename. Failures leave a note and the old
// file in place.
void HashCache::Save() {
  if (!writing_ || !folder_.valid()) return;
  bool work = rebuild_ || !pending_.empty() || !runs_.empty() || any_touched_.load();
  if (!work) return;
  auto fail = [this](const std::string& why) {
    Note("hash cache " + OneLine(FilePath()) + ": not written: " + why);
  };
  // One writer at a time; readers never wait (the file is replaced whole).
  const std::string lock_name = name_ + ".lock";
  UniqueFd lock(
      ::openat(folder_.get(), lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st {};
  if (!lock.valid() || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != system_->Owner()) {
    return fail(lock.valid() ? "its lock file is not the user's own" : SysText(errno));
  }
  bool locked = false;
  // Up to 500 tries 10 ms apart, about five seconds, after which this run's records are given up
  // rather than the run held up.
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      locked = true;
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!locked) return fail("another run held its lock");

  // The file as it is now: this run's, or one another run put there since.
  std::unique_ptr<Mapped> current;
  bool same = false;
  UniqueFd fd(
      ::openat(folder_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid() && !rebuild_) {
    struct stat now {};
    if (file_ && ::fstat(fd.get(), &now) == 0 && file_->SameAs(now)) {
      // Takes the mapping away from the cache, so Find and ReadRecord have nothing to read from
      // here on.
      current = std::move(file_);
      same = true;
    } else {
      std::string why;
      // Another run replaced the file, so its records are merged too. If it can't be read,
      // `current` stays null and this run's records are written alone.
      current = Mapped::Open(std::move(fd), system_->Owner(), why);
    }
  }
  // What this run saw counts only in the file it saw it in.
  const bool with_touches = same && touched_ != nullptr;
  const std::string temp = name_ + ".new";
  // The fixed name is free to use while the lock is held; O_TRUNC clears what an interrupted run
  // may have left.
  UniqueFd out(::openat(folder_.get(), temp.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid() || ::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != system_->Owner() || ::fchmod(out.get(), 0600) != 0) {
    return fail(out.valid() ? "its temporary file is not the user's own" : SysText(errno));
  }
  std::string why;
  bool written = WriteMerged(out.get(), current.get(), with_touches, why);
  if (!written && current) {
    // The file there fails a check: this run's records alone, then.
    Note("hash cache " + OneLine(FilePath()) + ": " + why + "; ignored, and rebuilt");
    current.reset();
    // A new Writer starts at the current position, so both the content and the position of the
    // failed attempt must be undone.
    written = ::ftruncate(out.get(), 0) == 0 && ::lseek(out.get(), 0, SEEK_SET) == 0 &&
              WriteMerged(out.get(), nullptr, false, why);
  }
  if (!written) {
    ::unlinkat(folder_.get(), temp.c_str(), 0);
    return fail(why);
  }
  if (::renameat(folder_.get(), temp.c_str(), folder_.get(), name_.c_str()) != 0) {
    // Saved first, as unlinkat may change errno.
    const int err = errno;
    ::unlinkat(folder_.get(), temp.c_str(), 0);
    return fail(SysText(err));
  }
  // Cleared only after the rename, so a failed Save keeps the records for another try.
  pending_.clear();
  runs_.clear();
  rebuild_ = false;
}

}  // namespace ork::transfer
