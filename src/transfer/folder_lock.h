// The lock a pull holds on the folder it fills, for the whole run: a
// second pull into the same folder refuses instead of sharing temporary
// files. The lock file is removed as the run ends.
#pragma once

#include <string>

#include "util/error.h"
#include "util/unique_fd.h"

namespace ork::transfer {

/// The lock file's name in the folder.
inline constexpr const char* kPullLockName = ".ork-pull.lock";

class FolderLock {
 public:
  /// Takes the lock of the folder open at `root`; `shown` names the folder
  /// in errors ("Error! Another pull into %s is running ...").
  static Result<FolderLock> Take(int root, const std::string& shown);
  FolderLock(FolderLock&&) = default;
  ~FolderLock();

 private:
  FolderLock(int root, UniqueFd fd) : root_(root), fd_(std::move(fd)) {}
  int root_;
  UniqueFd fd_;
};

}  // namespace ork::transfer
