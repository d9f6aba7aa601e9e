#include "util/string_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "util/utf8.h"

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

// Decodes the code point at `s[*i]` and advances `*i`; a byte that is not
// part of valid UTF-8 becomes a value of its own.
char32_t Next(std::string_view s, size_t* i) {
  const Utf8Char c = DecodeUtf8(s.substr(*i));
  if (!c.valid) return kInvalidBase + static_cast<unsigned char>(s[(*i)++]);
  *i += c.length;
  return c.code_point;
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

std::string AsciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace ork
