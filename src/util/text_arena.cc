#include "util/text_arena.h"

#include <cstring>

namespace ork {
namespace {

constexpr size_t kBlockSize = 64 * 1024;

}  // namespace

char* TextArena::Room(size_t size) {
  if (size > left_) {
    // A text too large to share a block gets one of its own, and the block
    // being filled stays in use.
    if (size > kBlockSize / 4) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      reserved_ += size;
      return blocks_.back().get();
    }
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    reserved_ += kBlockSize;
    next_ = blocks_.back().get();
    left_ = kBlockSize;
  }
  char* at = next_;
  next_ += size;
  left_ -= size;
  return at;
}

std::string_view TextArena::Keep(std::string_view text) { return Keep(text, {}); }

std::string_view TextArena::Keep(std::string_view first, std::string_view second) {
  const size_t size = first.size() + second.size();
  if (size == 0) return {};
  char* at = Room(size);
  if (!first.empty()) std::memcpy(at, first.data(), first.size());
  if (!second.empty()) std::memcpy(at + first.size(), second.data(), second.size());
  return {at, size};
}

}  // namespace ork
