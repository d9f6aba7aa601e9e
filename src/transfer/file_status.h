// What a local file's status says of its content: everything that changes
// when the content does (device, inode, size, modification and change time
// in nanoseconds). The hash cache compares these and nothing else; callers
// take them from stat(2) (FileStatus::Of), tests make them up.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ork::transfer {

struct FileStatus {
  uint64_t dev = 0;
  uint64_t ino = 0;  ///< 0: the file system gives no inode the cache could trust
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;  ///< 0: no change time the cache could trust

  static FileStatus Of(const struct stat& st) {
    return FileStatus{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<int64_t>(st.st_size),
                      int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                      int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
  }
  bool operator==(const FileStatus&) const = default;
};

/// One status per file of a walk, in blocks of 8,192 (320 KiB, each its own
/// mapping): a walk of a million files never copies them to grow, and what
/// they took goes back to the system with them.
class FileStatuses {
 public:
  void push_back(const FileStatus& s) {
    if (size_ % kBlock == 0) blocks_.push_back(std::make_unique<FileStatus[]>(kBlock));
    blocks_.back()[size_ % kBlock] = s;
    ++size_;
  }
  const FileStatus& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  size_t size() const { return size_; }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }

 private:
  static constexpr size_t kBlock = 8192;
  std::vector<std::unique_ptr<FileStatus[]>> blocks_;
  size_t size_ = 0;
};

}  // namespace ork::transfer
