/*
 * Reads a folder's record into sorted 64-bit keys, answers from them whether a local file is still
 * the one placed, and writes the record that replaces it. The constructor opens, vets and reads
 * the old file, and Rows then serves each question. During the run Intent appends to that file, or
 * to a new one under its name, while Placed gathers rows for a second file and marks the path's
 * old rows as dropped. Finish copies the rows not dropped and renames the second file over the
 * first, so it must come last.
 */
#include "transfer/pull_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>

#include "transfer/beneath.h"
#include "transfer/remote_path.h"
#include "util/fd_io.h"
#include "util/mix_bits.h"
#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

constexpr std::string_view kHeader = "ork-pull-record 1";
constexpr size_t kReadBlock = size_t{1} << 16;
constexpr size_t kFlushAt = size_t{1} << 16;
// The shortest row: "P 0 0 0 0 0 " + 32 digits + " x\n".
constexpr size_t kShortestRow = 47;

uint64_t Combine(uint64_t seed, uint64_t v) {
  return MixBits(seed ^ MixBits(v + 0x9e3779b97f4a7c15ULL));
}

// FNV-1a: the check of an intent, the same in every build.
uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : text) {
    // The cast matters where char is signed: a byte such as 0xC3 would be widened with ones in the
    // high bits, and the check on disk would differ from that of a build with unsigned char.
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// An intent is appended to a file that may end in one a killed run cut
// short; its check (of every other field) tells a cut one from a whole one.
std::string IntentCheck(std::string_view head, std::string_view path) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(Fnv1a(head) ^ MixBits(Fnv1a(path))));
  return text;
}

// std::hash may differ from one build to the next, so this key stays in memory; the record on disk
// holds the path itself.
uint64_t PathKey(std::string_view path) { return std::hash<std::string_view>{}(path); }

// The status as the row of `kind` keeps it: an intent has no change time.
uint64_t StatusKey(const FileStatus& st, RecordRow::Kind kind) {
  uint64_t k = Combine(Combine(Combine(MixBits(st.dev), st.ino), static_cast<uint64_t>(st.size)),
                       static_cast<uint64_t>(st.mtime_ns));
  // The lowest bit keeps the two kinds apart, so a placed key never equals an intent's: one ending
  // in binary 11 becomes 10 when placed, and one ending in 10 becomes 11 as an intent.
  if (kind == RecordRow::Kind::kPlaced)
    return Combine(k, static_cast<uint64_t>(st.ctime_ns)) & ~1ULL;
  return k | 1ULL;
}

bool IsHash(std::string_view h) {
  return h.size() == 32 && std::all_of(h.begin(), h.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The first 16 digits of a hash (checked by the caller).
uint64_t HashKey(std::string_view hash) {
  uint64_t v = 0;
  std::from_chars(hash.data(), hash.data() + std::min<size_t>(16, hash.size()), v, 16);
  return v;
}

// The next field up to a blank, taken off `line`.
std::string_view Field(std::string_view& line) {
  // With no blank left, the whole rest is the field and line ends up empty, so a missing field
  // comes out empty and is refused by Number or IsHash. "12 ab c" gives 12 and leaves "ab c".
  const size_t blank = line.find(' ');
  std::string_view f = line.substr(0, blank);
  line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
  return f;
}

template <class T>
bool Number(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Calls `row(line)` for every whole line of the first `size` bytes of
// `fd`, the header first; a last line with no line end is not one.
template <class Row>
void ForEachLine(int fd, int64_t size, Row&& row) {
  // Holds the start of a line that runs on into the next block: the blocks "ab\ncd" and "ef\n"
  // give the lines ab and cdef. What is still here after the last block is dropped.
  std::string carry;
  std::string block(kReadBlock, '\0');
  int64_t at = 0;
  while (at < size) {
    // Reading stops at size, not at the end of the file. Finish needs this, as the intents
    // appended by its own run lie beyond it.
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - at, kReadBlock));
    const ssize_t n = ReadAt(fd, block.data(), want, at);
    if (n <= 0) return;
    at += n;
    std::string_view rest(block.data(), static_cast<size_t>(n));
    for (size_t nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
      if (carry.empty()) {
        row(rest.substr(0, nl));
      } else {
        carry.append(rest.substr(0, nl));
        row(std::string_view(carry));
        carry.clear();
      }
      rest.remove_prefix(nl + 1);
    }
    carry.append(rest);
  }
}

}  // namespace

std::string EncodeRecordRow(const RecordRow& row) {
  const FileStatus& s = row.status;
  std::string line = row.kind == RecordRow::Kind::kPlaced ? "P " : "I ";
  line += std::to_string(s.dev) + " " + std::to_string(s.ino) + " " + std::to_string(s.size) + " " +
          std::to_string(s.mtime_ns) + " ";
  if (row.kind == RecordRow::Kind::kPlaced) line += std::to_string(s.ctime_ns) + " ";
  line += row.hash + " ";
  // The check covers the line as built so far, with the kind letter and the blank after the hash.
  // The path comes last so that it may hold blanks.
  if (row.kind == RecordRow::Kind::kIntent) line += IntentCheck(line, row.path) + " ";
  line += row.path + "\n";
  return line;
}

std::optional<RecordRow> DecodeRecordRow(std::string_view line) {
  const std::string_view whole = line;
  RecordRow row;
  const std::string_view kind = Field(line);
  if (kind == "P") {
    row.kind = RecordRow::Kind::kPlaced;
  } else if (kind == "I") {
    row.kind = RecordRow::Kind::kIntent;
  } else {
    return std::nullopt;
  }
  FileStatus& s = row.status;
  if (!Number(Field(line), s.dev) || !Number(Field(line), s.ino) || !Number(Field(line), s.size) ||
      s.size < 0 || !Number(Field(line), s.mtime_ns)) {
    return std::nullopt;
  }
  if (row.kind == RecordRow::Kind::kPlaced && !Number(Field(line), s.ctime_ns)) {
    return std::nullopt;
  }
  const std::string_view hash = Field(line);
  if (row.kind == RecordRow::Kind::kIntent) {
    // line now starts at the check, so the head is all before it: for "I 1 2 3 4 ", 32 digits and
    // a blank, 43 bytes. A placed row needs no check, since it is written only to the new file,
    // which gets the record's name whole by a rename.
    const size_t head = whole.size() - line.size();
    const std::string_view check = Field(line);
    if (check != IntentCheck(whole.substr(0, head), line)) return std::nullopt;
  }
  if (!IsHash(hash) || line.empty() || HoldsControlCharacter(line) || !IsCleanRemotePath(line)) {
    return std::nullopt;
  }
  row.hash = hash;
  row.path = line;
  return row;
}

std::optional<std::string> RecordDistrust(const struct stat& st, uid_t euid) {
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_nlink != 1) return "it has " + std::to_string(st.st_nlink) + " links";
  if (st.st_uid != euid) return "it belongs to user " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write it";
  return std::nullopt;
}

PullRecord::PullRecord(int root, bool writable, std::string* note)
    : root_(root), writable_(writable) {
  auto distrust = [&](const std::string& why) {
    rewrite_ = true;
    if (note)
      *note = std::string("Not trusting ") + kPullRecordName + " (" + why + "): it is rewritten";
  };
  // O_NOFOLLOW makes a link fail with ELOOP, told apart below. O_NONBLOCK keeps the open from
  // waiting when the name is a FIFO, and O_APPEND puts each intent at the end.
  const int flags = (writable ? O_RDWR | O_APPEND : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  UniqueFd fd(::openat(root, kPullRecordName, flags));
  if (!fd.valid()) {
    if (errno == ENOENT) return;
    distrust(errno == ELOOP    ? "it is a link"
             : errno == EISDIR ? "it is not a regular file"
                               : std::strerror(errno));
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    distrust(std::strerror(errno));
    return;
  }
  if (auto why = RecordDistrust(st, ::geteuid())) {
    distrust(*why);
    return;
  }
  Read(fd.get(), st);
  // rewrite_ was still false before Read, so it is set only when the header is missing or
  // different. Returning leaves live_ empty, which makes AppendLive start a new file.
  if (rewrite_) {
    distrust("it is not a record");
    return;
  }
  live_ = std::move(fd);
}

void PullRecord::Read(int fd, const struct stat& st) {
  live_size_ = st.st_size;
  slots_.reserve(static_cast<size_t>(st.st_size) / kShortestRow + 1);
  bool header = true;
  ForEachLine(fd, st.st_size, [&](std::string_view line) {
    if (header) {
      header = false;
      rewrite_ = line != kHeader;
      return;
    }
    if (rewrite_) return;
    auto row = DecodeRecordRow(line);
    if (!row) return;
    slots_.push_back({PathKey(row->path), StatusKey(row->status, row->kind), HashKey(row->hash)});
  });
  if (header) rewrite_ = true;  // not even a header
  if (rewrite_) {
    slots_.clear();
    slots_.shrink_to_fit();
    return;
  }
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1) live_torn_ = last != '\n';
  std::sort(slots_.begin(), slots_.end(),
            [](const Slot& a, const Slot& b) { return a.path < b.path; });
  // One byte for each slot, by the same index. The packed bits of a vector<bool> would have
  // threads that mark neighbouring paths write to the same word.
  dropped_.assign(slots_.size(), 0);
}

std::pair<const PullRecord::Slot*, const PullRecord::Slot*> PullRecord::Rows(
    std::string_view path) const {
  const uint64_t key = PathKey(path);
  // Only the path key is compared, so the zeros do not matter. An unknown path gives two equal
  // pointers, and two paths with one key count as one.
  auto [lo, hi] = std::equal_range(slots_.begin(), slots_.end(), Slot{key, 0, 0},
                                   [](const Slot& a, const Slot& b) { return a.path < b.path; });
  return {slots_.data() + (lo - slots_.begin()), slots_.data() + (hi - slots_.begin())};
}

bool PullRecord::Knows(std::string_view path) const {
  auto [lo, hi] = Rows(path);
  return lo != hi;
}

bool PullRecord::StatusMatches(std::string_view path, const FileStatus& st) const {
  const uint64_t want = StatusKey(st, RecordRow::Kind::kPlaced);
  auto [lo, hi] = Rows(path);
  return std::any_of(lo, hi, [&](const Slot& s) { return s.status == want; });
}

bool PullRecord::HashMatches(std::string_view path, const FileStatus& st,
                             std::string_view hash) const {
  if (!IsHash(hash)) return false;
  const uint64_t h = HashKey(hash);
  const uint64_t intent = StatusKey(st, RecordRow::Kind::kIntent);
  auto [lo, hi] = Rows(path);
  return std::any_of(lo, hi, [&](const Slot& s) {
    if (s.hash != h) return false;
    // A low bit of 0 marks a placed row, for which the hash is enough. An intent tells only what
    // was about to be renamed, so the file must match its status too.
    return (s.status & 1ULL) == 0 || s.status == intent;
  });
}

Error PullRecord::Fail(const char* op, const char* name, int err) const {
  return Error::New(std::string("Error! cannot ") + op + " the pull's record " + name + ": " +
                    std::strerror(err));
}

Error PullRecord::AppendLive(const std::string& line) {
  if (!live_.valid()) {
    // No trusted record yet: a new one, made exclusively under its name
    // (what was there, a link say, loses its name and nothing else).
    ::unlinkat(root_, kPullRecordName, 0);
    UniqueFd fd(::openat(root_, kPullRecordName,
                         O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Fail("create", kPullRecordName, errno);
    if (int err = WriteAll(fd.get(), std::string(kHeader) + "\n")) {
      return Fail("write", kPullRecordName, err);
    }
    live_ = std::move(fd);
    live_size_ = static_cast<int64_t>(kHeader.size()) + 1;
    live_torn_ = false;
    // The new file holds no rows from before, only the header and this run's intents. With
    // rewrite_ set, Finish replaces it even if nothing was placed, and copies nothing from it.
    rewrite_ = true;
  }
  // A cut last line gets its line end first; otherwise the new intent would run on from it and not
  // be read as a row.
  std::string text = live_torn_ ? "\n" + line : line;
  live_torn_ = false;
  if (int err = WriteAll(live_.get(), text)) return Fail("write", kPullRecordName, err);
  return {};
}

Error PullRecord::Intent(std::string_view path, const FileStatus& temp, std::string_view hash) {
  if (!writable_) return {};
  const std::string line =
      EncodeRecordRow({RecordRow::Kind::kIntent, temp, std::string(hash), std::string(path)});
  std::lock_guard<std::mutex> lock(mu_);
  return AppendLive(line);
}

Error PullRecord::WriteNew(std::string_view line) {
  if (!next_.valid()) {
    TempFile t = OpenTempFile(root_, kPullRecordTempName, O_RDWR, 0600);
    if (!t.ok()) return Fail("create", kPullRecordTempName, t.err);
    // A reused file may be longer than the new record, and its old tail would then stay behind the
    // new rows.
    if (t.reused && ::ftruncate(t.fd.get(), 0) != 0) {
      return Fail("write", kPullRecordTempName, errno);
    }
    next_ = std::move(t.fd);
    next_buffer_ = std::string(kHeader) + "\n";
  }
  next_buffer_.append(line);
  if (next_buffer_.size() >= kFlushAt) return FlushNew();
  return {};
}

Error PullRecord::FlushNew() {
  if (int err = WriteAll(next_.get(), next_buffer_)) return Fail("write", kPullRecordTempName, err);
  next_buffer_.clear();
  return {};
}

Error PullRecord::Placed(std::string_view path, const FileStatus& st, std::string_view hash) {
  auto [lo, hi] = Rows(path);
  const uint64_t want = StatusKey(st, RecordRow::Kind::kPlaced);
  const uint64_t h = HashKey(hash);
  // Nothing to write when the one row of the path says exactly this.
  if (hi - lo == 1 && lo->status == want && lo->hash == h) return {};
  // slots_ itself stays as read, so the judging calls keep answering from the old record; the
  // marks only tell Finish what not to copy.
  for (const Slot* s = lo; s != hi; ++s) dropped_[static_cast<size_t>(s - slots_.data())] = 1;
  changed_ = true;
  if (!writable_) return {};
  const std::string line =
      EncodeRecordRow({RecordRow::Kind::kPlaced, st, std::string(hash), std::string(path)});
  std::lock_guard<std::mutex> lock(mu_);
  return WriteNew(line);
}

void PullRecord::Forget(std::string_view path) {
  auto [lo, hi] = Rows(path);
  if (lo == hi) return;
  for (const Slot* s = lo; s != hi; ++s) dropped_[static_cast<size_t>(s - slots_.data())] = 1;
  changed_ = true;
}

Error PullRecord::Finish() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!writable_ || (!changed_ && !rewrite_)) return {};
  if (!next_.valid()) {
    if (Error err = WriteNew({})) return err;
  }
  // The rows kept: every row read whose path was neither written nor
  // forgotten. This run's own intents (after live_size_) have served.
  if (live_.valid() && !rewrite_) {
    // ForEachLine cannot be stopped early, so after a failed flush the lines left are read and
    // passed over.
    Error failed;
    bool header = true;
    ForEachLine(live_.get(), live_size_, [&](std::string_view line) {
      if (header || failed) {
        header = false;
        return;
      }
      auto row = DecodeRecordRow(line);
      if (!row) return;
      // A path's rows are marked together, so the first one's mark speaks for them all.
      auto [lo, hi] = Rows(row->path);
      if (lo == hi || dropped_[static_cast<size_t>(lo - slots_.data())] != 0) return;
      next_buffer_.append(line);
      next_buffer_ += '\n';
      if (next_buffer_.size() >= kFlushAt) failed = FlushNew();
    });
    // Returning before the rename leaves the old record in place, with this run's intents.
    if (failed) return failed;
  }
  if (Error err = FlushNew()) return err;
  if (::renameat(root_, kPullRecordTempName, root_, kPullRecordName) != 0) {
    // Kept first, as unlinkat may set errno anew.
    const int err = errno;
    ::unlinkat(root_, kPullRecordTempName, 0);
    return Fail("write", kPullRecordName, err);
  }
  // A further Intent would find live_ empty and start a file in place of the record just renamed,
  // so no call that writes may follow.
  next_.Reset();
  live_.Reset();
  changed_ = false;
  rewrite_ = false;
  return {};
}

}  // namespace ork::transfer
