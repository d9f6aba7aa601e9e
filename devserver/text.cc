/*
 * Turns untrusted text into numbers, reporting text it cannot take as a plain failure; ParseRange
 * also fits a byte range to the content's size.
 */
#include "text.h"

#include <algorithm>

#include "util/integer.h"

namespace ork::devserver {

std::optional<int64_t> ParseInteger(const std::string& text) {
  const ParsedInteger n = ReadInt64(text, {.plus = true, .leading_blanks = true});
  if (!n) return std::nullopt;
  return n.value;
}

bool ParseRange(const std::string& header, int64_t size, int64_t& first, int64_t& last) {
  const std::string prefix = "bytes=";
  if (header.compare(0, prefix.size(), prefix) != 0) return false;
  std::string range = header.substr(prefix.size());
  if (range.find(',') != std::string::npos) return false;
  size_t dash = range.find('-');
  if (dash == std::string::npos) return false;
  std::string a = range.substr(0, dash), b = range.substr(dash + 1);
  // At most 18 digits: every such number fits, with room for the sums below.
  auto number = [](const std::string& t) -> std::optional<int64_t> {
    if (t.size() >= 19) return std::nullopt;
    const ParsedInteger n = ReadInt64(t, {.minus = false});
    if (!n) return std::nullopt;
    return n.value;
  };
  const auto from = number(a), to = number(b);
  if (a.empty()) {
    if (!to) return false;
    // With size 1000, "-200" gives 800 to 999 and "-5000" gives 0 to 999. "-0" gives first = 1000,
    // which the caller refuses.
    first = std::max<int64_t>(0, size - *to);
    last = size - 1;
    return true;
  }
  if (!from || (!b.empty() && !to)) return false;
  first = *from;
  last = b.empty() ? size - 1 : std::min<int64_t>(*to, size - 1);
  // Compares the uncut end, so "900-2000" over 500 bytes returns true with first past the end.
  return b.empty() || *to >= first;
}

}  // namespace ork::devserver
