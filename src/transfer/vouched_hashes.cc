/*
 * Matches files against the hash cache so that known content need not be read again. For a walk,
 * ForWalk stores the vouched hashes by file index, MakeRoom and SetRead add those read later, and
 * Holds compares either kind with a remote entry. For a pull, ForListing keeps only record
 * ordinals, and Holds reads the record again to check it against the file's current status.
 */
#include "transfer/vouched_hashes.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <string>

namespace ork::transfer {

VouchedHashes VouchedHashes::ForWalk(HashCache& cache, const DirListing& tree,
                                     const FileStatuses& statuses) {
  VouchedHashes out;
  const size_t n = tree.files.size();
  // Files and statuses are paired by index, so lists of different lengths give an empty result.
  if (!cache.reading() || n == 0 || statuses.size() != n) return out;
  std::vector<HashCache::Probe> probes;
  probes.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (statuses[i].ino == 0) continue;  // not a regular file when walked
    probes.push_back(
        {HashCache::Key(tree.root_path, tree.files[i].Local()), static_cast<uint32_t>(i)});
  }
  cache.Find(probes, [&](uint32_t i, const CachedHash& record, uint32_t ordinal) {
    auto md5 = cache.Vouch(record, ordinal, statuses[i], [&] {
      // Any file on the device tells what file system it is.
      const DirListing::Place at = tree.Where(i);
      const std::string below(at.path);
      return UniqueFd(::openat(at.fd, below.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    });
    if (!md5) return;
    if (!out.hashes_) {
      // Allocated at the first vouched file, so a walk without any costs no hash array. The bit
      // set rounds up: 65 files need two words, and file 70 would be bit 6 of word 1.
      out.hashes_.reset(static_cast<Md5Bytes*>(std::calloc(n, sizeof(Md5Bytes))));
      if (!out.hashes_) return;
      out.set_.assign((n + 63) / 64, 0);
    }
    out.hashes_.get()[i] = *md5;
    out.set_[i / 64] |= uint64_t{1} << (i % 64);
    ++out.count_;
  });
  return out;
}

void VouchedHashes::MakeRoom(size_t n) {
  if (!hashes_) hashes_.reset(static_cast<Md5Bytes*>(std::calloc(n, sizeof(Md5Bytes))));
  // A byte per file rather than a bit lets threads mark different files without sharing a memory
  // location. If the allocation failed, `read_` stays empty and SetRead drops its hashes.
  if (hashes_) read_.assign(n, 0);
}

void VouchedHashes::SetRead(size_t i, const Md5Bytes& md5) {
  if (i >= read_.size()) return;
  hashes_.get()[i] = md5;
  read_[i] = 1;
}

bool VouchedHashes::Holds(size_t i, int64_t size, const RemoteEntry& entry) const {
  // The hash slot means something only when one of the two marks is set; otherwise it may just be
  // calloc's zeros.
  if (!hashes_ || (!Vouched(i) && (i >= read_.size() || read_[i] == 0))) return false;
  return entry.Complete() && entry.Size() && *entry.Size() == size &&
         entry.HashIs(Md5Hex(hashes_.get()[i]));
}

PullVouches PullVouches::ForListing(HashCache& cache, const std::string& root,
                                    const std::vector<RemoteEntry>& entries) {
  PullVouches out;
  if (!cache.reading() || entries.empty()) return out;
  {
    // The inner block frees the probes before malloc_trim runs, which can only return memory
    // already freed.
    std::vector<HashCache::Probe> probes;
    probes.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const RemoteEntry& e = entries[i];
      if (!e.Complete() || !e.Size() || !e.HasHash() || e.Path().empty()) continue;
      probes.push_back({HashCache::Key(root, e.Path()), static_cast<uint32_t>(i)});
    }
    cache.Find(probes, [&](uint32_t i, const CachedHash& record, uint32_t ordinal) {
      const RemoteEntry& e = entries[i];
      // Only the record is compared with the entry here; whether the local file still matches it
      // is left to Holds.
      if (!cache.Fresh(record) || record.size != *e.Size() || !e.HashIs(Md5Hex(record.md5))) {
        return;
      }
      if (!out.ordinals_) {
        out.ordinals_.reset(static_cast<uint32_t*>(std::calloc(entries.size(), sizeof(uint32_t))));
        if (!out.ordinals_) return;
        out.n_ = entries.size();
      }
      // Shifted by one because calloc's 0 means no record: ordinal 0 is stored as 1, and Holds
      // subtracts it again.
      out.ordinals_.get()[i] = ordinal + 1;
    });
  }
  // The keys (16 bytes an entry) go back to the system before the pull runs.
  ::malloc_trim(0);
  return out;
}

bool PullVouches::Holds(HashCache& cache, size_t pos, const FileStatus& status, int fd) const {
  if (!ordinals_ || pos >= n_ || ordinals_.get()[pos] == 0) return false;
  const uint32_t ordinal = ordinals_.get()[pos] - 1;
  // The record that held the entry's hash and size when it was found.
  auto record = cache.ReadRecord(ordinal);
  if (!record) return false;
  // The UniqueFd gets a duplicate to own, so the caller's `fd` stays open.
  return cache.Vouch(*record, ordinal, status, [fd] { return UniqueFd(::dup(fd)); }).has_value();
}

}  // namespace ork::transfer
