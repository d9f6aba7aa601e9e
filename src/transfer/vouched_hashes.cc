#include "transfer/vouched_hashes.h"

#include <fcntl.h>

#include <string>

namespace ork::transfer {

VouchedHashes VouchedHashes::ForWalk(HashCache& cache, const DirListing& tree,
                                     const FileStatuses& statuses) {
  VouchedHashes out;
  const size_t n = tree.files.size();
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

bool VouchedHashes::Holds(size_t i, int64_t size, const RemoteEntry& entry) const {
  if (!hashes_ || i / 64 >= set_.size() || ((set_[i / 64] >> (i % 64)) & 1) == 0) return false;
  return entry.Complete() && entry.Size() && *entry.Size() == size &&
         entry.HashIs(Md5Hex(hashes_.get()[i]));
}

PullVouches PullVouches::ForListing(HashCache& cache, const std::string& root,
                                    const std::vector<RemoteEntry>& entries) {
  PullVouches out;
  if (!cache.reading() || entries.empty()) return out;
  std::vector<HashCache::Probe> probes;
  probes.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const RemoteEntry& e = entries[i];
    if (!e.Complete() || !e.Size() || !e.HasHash() || e.Path().empty()) continue;
    probes.push_back({HashCache::Key(root, e.Path()), static_cast<uint32_t>(i)});
  }
  cache.Find(probes, [&](uint32_t i, const CachedHash& record, uint32_t ordinal) {
    const RemoteEntry& e = entries[i];
    if (!cache.Fresh(record) || record.size != *e.Size() || record.dev > UINT32_MAX ||
        !e.HashIs(Md5Hex(record.md5))) {
      return;
    }
    if (!out.expected_) {
      out.expected_.reset(static_cast<Expected*>(std::calloc(entries.size(), sizeof(Expected))));
      if (!out.expected_) return;
      out.n_ = entries.size();
    }
    out.expected_.get()[i] =
        Expected{record.ino, record.mtime_ns, record.ctime_ns, static_cast<uint32_t>(record.dev),
                 cache.SeenToday(record) ? UINT32_MAX : ordinal};
  });
  return out;
}

bool PullVouches::Holds(HashCache& cache, size_t pos, const FileStatus& status, int fd) const {
  if (!expected_ || pos >= n_) return false;
  const Expected& x = expected_.get()[pos];
  if (x.ino == 0 || status.ino != x.ino || status.dev != x.dev || status.mtime_ns != x.mtime_ns ||
      status.ctime_ns != x.ctime_ns || status.ctime_ns == 0) {
    return false;
  }
  // The size was compared with the entry's when the record was found; the
  // caller has compared the file's with the entry's.
  if (!cache.TrustsDevice(status.dev, fd)) return false;
  cache.Seen(x.ordinal);
  return true;
}

}  // namespace ork::transfer
