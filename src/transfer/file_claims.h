// Which listed entry a run put (or kept) at each local file, the file
// named by its device and inode: two entries that the file system maps to
// one file (names it folds together) are found, whatever their names.
// Positions are an entry's index in the listing; the table is flat (some
// 24 bytes a file), as a pull of a million files claims a million.
// Not synchronised: the caller holds its own lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ork::transfer {

class FileClaims {
 public:
  /// For positions 0 to `positions` - 1.
  explicit FileClaims(size_t positions);

  /// Claims the file for `pos`. Null when the file was not claimed yet or
  /// was claimed by `pos` itself; otherwise the position that claimed it,
  /// and the claim stays with that one. A position claims one file only.
  std::optional<size_t> Claim(dev_t dev, ino_t ino, size_t pos);
  /// The position that claimed the file, if any.
  std::optional<size_t> Holder(dev_t dev, ino_t ino) const;

 private:
  using FileId = std::pair<dev_t, ino_t>;
  // The slot holding `id`, or the empty slot where it would go.
  size_t Slot(const FileId& id) const;
  void Grow();

  std::vector<FileId> ids_;      ///< by position, once claimed
  std::vector<bool> claimed_;    ///< by position
  std::vector<uint32_t> slots_;  ///< position + 1; 0 is an empty slot
  size_t used_ = 0;
};

}  // namespace ork::transfer
