// Positions in a list found by a text of each (a path): an open-addressing
// table of 32-bit positions, the texts read from the list itself. A sync
// of a million files matches two such lists; a node-based map would cost
// some 50 bytes a position where this costs 8 to 16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ork::transfer {

class PathIndex {
 public:
  /// The text of the position; it must stay valid while the index is used.
  using TextOf = std::function<std::string_view(size_t)>;

  /// An empty index (nothing is found in it).
  PathIndex() : PathIndex(0, nullptr) {}
  /// Room for `expected` positions (more may be added).
  PathIndex(size_t expected, TextOf text_of);

  /// Adds `pos` under its text. When another position holds that text
  /// already, the index stays as it was and that position comes back.
  std::optional<size_t> Insert(size_t pos);
  /// The position holding `text`, if any.
  std::optional<size_t> Find(std::string_view text) const;
  bool Contains(std::string_view text) const { return Find(text).has_value(); }

 private:
  void Grow();
  // The slot holding `text`, or the empty slot where it would go.
  size_t Slot(std::string_view text) const;

  TextOf text_of_;
  std::vector<uint32_t> slots_;  ///< position + 1; 0 is an empty slot
  size_t used_ = 0;
};

}  // namespace ork::transfer
