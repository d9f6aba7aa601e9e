// A 64-bit mixing step: every bit of the result depends on every bit of the
// input, so that keys which differ little (consecutive inode numbers) spread.
#pragma once

#include <cstdint>

namespace ork {

inline uint64_t MixBits(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace ork
