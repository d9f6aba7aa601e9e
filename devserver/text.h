// Reading and measuring text from outside: whole integers, code points,
// UTF-8 checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ork::devserver {

/// `text` read whole as a decimal integer (the way std::stoll reads one);
/// nullopt when it is not one, has anything after it, or is out of range.
std::optional<int64_t> ParseInteger(const std::string& text);

/// Parses a Range header's single "bytes=A-B", "bytes=A-" or "bytes=-N"
/// over content of `size` bytes into the first and last byte (the last cut
/// to the content's end). False when the header is to be ignored (absent,
/// malformed, several ranges, or B before A); a range that starts at or
/// after the end (first >= size) is for the caller to refuse.
bool ParseRange(const std::string& header, int64_t size, int64_t& first, int64_t& last);

/// The number of UTF-8 code points in `text`.
size_t CodePoints(const std::string& text);

/// Whether `text` is well-formed UTF-8: no stray or missing continuation
/// bytes, no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text);

}  // namespace ork::devserver
