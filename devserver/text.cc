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
    first = std::max<int64_t>(0, size - *to);
    last = size - 1;
    return true;
  }
  if (!from || (!b.empty() && !to)) return false;
  first = *from;
  last = b.empty() ? size - 1 : std::min<int64_t>(*to, size - 1);
  return b.empty() || *to >= first;
}

size_t CodePoints(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The sequence's length and the range its second byte must lie in
    // (narrower than 80..BF where that excludes overlong forms, surrogates
    // and code points past U+10FFFF).
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < n) return false;
    if (byte(i + 1) < low || byte(i + 1) > high) return false;
    for (size_t k = 2; k < n; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace ork::devserver
