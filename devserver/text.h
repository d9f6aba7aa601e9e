// Reading text from outside: whole integers, byte ranges. UTF-8 checks and
// code points are ork's own (util/utf8.h).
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

}  // namespace ork::devserver
