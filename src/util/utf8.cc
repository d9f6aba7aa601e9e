/*
 * Decodes, validates, cuts and counts UTF-8 held in string views, keeping no state between calls.
 * Validation steps through the text by the length of each decoded character. Cutting and counting
 * look only at whether a byte is a continuation byte, so they give an answer for malformed text
 * too.
 */
#include "util/utf8.h"

#include <algorithm>

namespace ork {

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Utf8Char DecodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  const auto b = static_cast<unsigned char>(text[0]);
  if (b < 0x80) return {b, 1, true};
  const Utf8Char invalid{0xFFFD, 1, false};
  size_t len;
  char32_t cp;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  // The loop below indexes up to len - 1 without looking at the size again.
  if (text.size() < len) return invalid;
  for (size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) return invalid;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  // C0 AF decodes to 0x2F, below the two-byte minimum of 0x80, so it is refused as overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
  return {cp, len, true};
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    // ASCII runs are the common case in paths.
    if (static_cast<unsigned char>(text[0]) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    Utf8Char c = DecodeUtf8(text);
    if (!c.valid) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

size_t Utf8CutPoint(std::string_view text, size_t limit) {
  // Past this return cut is below the size, so text[cut] is in range.
  if (limit >= text.size()) return text.size();
  size_t cut = limit;
  // Back up over continuation bytes (10xxxxxx) to the start of the
  // character that the cut would split.
  while (cut > 0 && IsContinuation(text[cut])) --cut;
  return cut;
}

size_t Utf8CutPointAtOrAfter(std::string_view text, size_t from) {
  while (from < text.size() && IsContinuation(text[from])) ++from;
  return std::min(from, text.size());
}

size_t CodePoints(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += !IsContinuation(c);
  return n;
}

}  // namespace ork
