#include "util/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace ork {
namespace {

// Length of the valid UTF-8 sequence at the start of `s` and its code
// point, or 0 when the bytes there are not one.
size_t DecodeUtf8(std::string_view s, char32_t* cp) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (n == 0 || n > s.size() || c >= 0xF5) return 0;
  char32_t v = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF)) {
    return 0;
  }
  *cp = v;
  return n;
}

// The escaped text, stopping before the piece (one character or one
// escape) that would take it past `max_chars` characters.
std::string Escape(std::string_view text, bool keep_newline, size_t max_chars = SIZE_MAX) {
  std::string out;
  out.reserve(text.size());
  size_t shown = 0;
  char buf[16];
  auto add = [&](std::string_view piece, size_t chars) {
    if (chars > max_chars - shown) return false;
    out.append(piece);
    shown += chars;
    return true;
  };
  while (!text.empty()) {
    char32_t cp = 0;
    size_t n = DecodeUtf8(text, &cp);
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<uint8_t>(text[0]));
      if (!add(buf, 4)) break;
      text.remove_prefix(1);
      continue;
    }
    bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    if (control && !(cp == '\t' || (keep_newline && cp == '\n'))) {
      int len = 0;
      if (cp < 0x80) {
        len = std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      } else {
        len = std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      }
      if (!add(buf, static_cast<size_t>(len))) break;
    } else if (!add(text.substr(0, n), 1)) {
      break;
    }
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace

std::string OneLine(std::string_view text) { return Escape(text, false); }
std::string OneLine(std::string_view text, size_t max_chars) {
  return Escape(text, false, max_chars);
}
std::string MultiLine(std::string_view text) { return Escape(text, true); }

}  // namespace ork
