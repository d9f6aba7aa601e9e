#include "util/string_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace ork {
namespace {

struct FoldPair {
  char32_t from;
  char32_t to;
};

// Simple case folding (CaseFolding.txt statuses C and S), sorted by `from`.
constexpr FoldPair kFolds[] = {
#include "util/case_fold_table.inc"
};

// A value outside Unicode for each byte that is not part of valid UTF-8, so
// such bytes compare equal only to the same byte.
constexpr char32_t kInvalidBase = 0x110000;

// Decodes the code point at `s[*i]` and advances `*i`.
char32_t Next(std::string_view s, size_t* i) {
  const auto b0 = static_cast<unsigned char>(s[*i]);
  if (b0 < 0x80) {
    ++*i;
    return b0;
  }
  int len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  }
  if (len == 0 || *i + len > s.size()) {
    ++*i;
    return kInvalidBase + b0;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[*i + k]);
    if ((b & 0xC0) != 0x80) {
      ++*i;
      return kInvalidBase + b0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++*i;
    return kInvalidBase + b0;
  }
  *i += len;
  return c;
}

}  // namespace

char32_t SimpleFold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  auto it = std::lower_bound(std::begin(kFolds), std::end(kFolds), c,
                             [](const FoldPair& p, char32_t v) { return p.from < v; });
  if (it != std::end(kFolds) && it->from == c) return it->to;
  return c;
}

bool StringEqualFold(const std::optional<std::string_view>& a,
                     const std::optional<std::string_view>& b) {
  if (!a || !b) return !a && !b;
  size_t i = 0, j = 0;
  while (i < a->size() && j < b->size()) {
    char32_t ca = Next(*a, &i);
    char32_t cb = Next(*b, &j);
    if (ca != cb && SimpleFold(ca) != SimpleFold(cb)) return false;
  }
  return i == a->size() && j == b->size();
}

}  // namespace ork
