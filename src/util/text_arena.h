// Many small texts kept for as long as one owner lives, in large blocks: a
// listing of a million paths costs their bytes and little more, where a
// string each would cost a heap block of its own (some 48 bytes for a path
// of 25) plus the string itself.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace ork {

class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  /// A copy of `text`, which stays where it is until the arena is
  /// destroyed: moving the arena does not move its texts.
  std::string_view Keep(std::string_view text);
  /// `first` and `second` kept one right after the other; the view of
  /// both together.
  std::string_view Keep(std::string_view first, std::string_view second);

  /// Bytes taken from the system so far.
  size_t Reserved() const { return reserved_; }

 private:
  char* Room(size_t size);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t reserved_ = 0;
};

}  // namespace ork
