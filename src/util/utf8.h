// UTF-8 decoding: one character at a time, strict (no overlong forms, no
// surrogates, nothing past U+10FFFF).
#pragma once

#include <cstddef>
#include <string_view>

namespace ork {

struct Utf8Char {
  char32_t code_point = 0;  ///< U+FFFD for an invalid byte
  size_t length = 0;        ///< bytes taken: 1 for an invalid byte, 0 for empty text
  bool valid = false;
};

/// The character at the start of `text`. An invalid byte reads as an
/// invalid character of length 1, so a caller can step over it.
Utf8Char DecodeUtf8(std::string_view text);

/// True when all of `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

/// The largest length at most `limit` at which `text` can be cut without
/// splitting a character (only continuation bytes are stepped back over, so
/// an invalid byte may be cut anywhere).
size_t Utf8CutPoint(std::string_view text, size_t limit);

/// The smallest position at least `from` at which `text` can be cut without
/// splitting a character (only continuation bytes are stepped over).
size_t Utf8CutPointAtOrAfter(std::string_view text, size_t from);

/// The number of characters of UTF-8 text: every byte but a continuation
/// byte counts.
size_t CodePoints(std::string_view text);

}  // namespace ork
