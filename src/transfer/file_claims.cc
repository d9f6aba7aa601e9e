/*
 * Open-addressing hash table whose slots hold only positions, the keys being read from ids_. Claim
 * and Holder both search through Slot, and Claim alone inserts. Nothing is removed, so probe
 * chains stay unbroken.
 */
#include "transfer/file_claims.h"

#include <stdexcept>

#include "util/mix_bits.h"

namespace ork::transfer {

FileClaims::FileClaims(size_t positions)
    : ids_(positions), claimed_(positions, false), slots_(16, 0) {
  if (positions >= UINT32_MAX) throw std::length_error("more than 4 billion positions");
}

size_t FileClaims::Slot(const FileId& id) const {
  // The mask needs a power of two: 16 slots, only ever doubled.
  const size_t mask = slots_.size() - 1;
  size_t at =
      MixBits(static_cast<uint64_t>(id.second) ^ MixBits(static_cast<uint64_t>(id.first))) & mask;
  while (slots_[at] != 0 && ids_[slots_[at] - 1] != id) at = (at + 1) & mask;
  return at;
}

void FileClaims::Grow() {
  std::vector<uint32_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  for (uint32_t s : old) {
    if (s != 0) slots_[Slot(ids_[s - 1])] = s;
  }
}

std::optional<size_t> FileClaims::Claim(dev_t dev, ino_t ino, size_t pos) {
  const FileId id{dev, ino};
  size_t at = Slot(id);
  if (slots_[at] != 0) {
    const size_t holder = slots_[at] - 1;
    if (holder == pos) return std::nullopt;
    return holder;
  }
  // A second file here would overwrite the ids_ entry an earlier slot still refers to.
  if (claimed_.at(pos)) throw std::logic_error("a position claims one file");
  // Stays at most half full, so probing always meets an empty slot: the ninth claim turns 16 slots
  // into 32.
  if (2 * (used_ + 1) > slots_.size()) {
    Grow();
    at = Slot(id);
  }
  ids_[pos] = id;
  claimed_[pos] = true;
  slots_[at] = static_cast<uint32_t>(pos + 1);
  ++used_;
  return std::nullopt;
}

std::optional<size_t> FileClaims::Holder(dev_t dev, ino_t ino) const {
  const size_t at = Slot({dev, ino});
  if (slots_[at] == 0) return std::nullopt;
  return slots_[at] - 1;
}

}  // namespace ork::transfer
