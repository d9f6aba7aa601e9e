// What a local file's status says of its content: everything that changes
// when the content does (device, inode, size, modification and change time
// in nanoseconds). The hash cache compares these and nothing else; callers
// take them from stat(2) (FileStatus::Of), tests make them up.
#pragma once

#include <sys/stat.h>

#include <cstdint>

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

}  // namespace ork::transfer
