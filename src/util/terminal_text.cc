#include "util/terminal_text.h"

#include <cstdint>
#include <cstdio>

#include "util/utf8.h"

namespace ork {
namespace {

// The bidirectional controls: each reorders the text after it (a name
// holding U+202E shows "exe.live" as "evil.exe"). Joiners and the other
// format characters stay, as parts of real names.
bool IsBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// The control characters: C0, DEL and C1 (tab and line feed are kept by
// some fields).
bool IsControl(char32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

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
    const Utf8Char c = DecodeUtf8(text);
    if (!c.valid) {  // an invalid byte is shown as its value
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<uint8_t>(text[0]));
      if (!add(buf, 4)) break;
      text.remove_prefix(1);
      continue;
    }
    const char32_t cp = c.code_point;
    const size_t n = c.length;
    const bool control = IsControl(cp) || IsBidiControl(cp);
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

bool HoldsControlCharacter(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char c = DecodeUtf8(text);
    if (!c.valid || IsControl(c.code_point)) return true;
    text.remove_prefix(c.length);
  }
  return false;
}

}  // namespace ork
