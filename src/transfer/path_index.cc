/*
 * Finds positions by linear probing in a table whose size is a power of two, so a mask replaces
 * the modulo. Insert and Find share Slot, which stops at an equal text or an empty slot; Insert
 * keeps at least half the slots empty, so a probe ends.
 */
#include "transfer/path_index.h"

#include <stdexcept>
#include <utility>

namespace ork::transfer {
namespace {

// A power of two at least twice `n`: the table is at most half full.
size_t TableSize(size_t n) {
  size_t size = 16;
  while (size < 2 * n) size *= 2;
  return size;
}

}  // namespace

PathIndex::PathIndex(size_t expected, TextOf text_of)
    : text_of_(std::move(text_of)), slots_(TableSize(expected), 0) {}

size_t PathIndex::Slot(std::string_view text) const {
  const size_t mask = slots_.size() - 1;
  size_t at = std::hash<std::string_view>{}(text)&mask;
  while (slots_[at] != 0 && text_of_(slots_[at] - 1) != text) at = (at + 1) & mask;
  return at;
}

std::optional<size_t> PathIndex::Insert(size_t pos) {
  if (pos >= UINT32_MAX) throw std::length_error("more than 4 billion paths");
  // Grows before Slot is called, since growing would make `at` stale. With 16 slots, the insert
  // that finds 8 used grows to 32.
  if (2 * (used_ + 1) > slots_.size()) Grow();
  const size_t at = Slot(text_of_(pos));
  if (slots_[at] != 0) return slots_[at] - 1;
  slots_[at] = static_cast<uint32_t>(pos + 1);
  ++used_;
  return std::nullopt;
}

std::optional<size_t> PathIndex::Find(std::string_view text) const {
  const size_t at = Slot(text);
  if (slots_[at] == 0) return std::nullopt;
  return slots_[at] - 1;
}

void PathIndex::Grow() {
  std::vector<uint32_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  for (uint32_t s : old) {
    if (s != 0) slots_[Slot(text_of_(s - 1))] = s;
  }
}

}  // namespace ork::transfer
