// Case-insensitive comparison of optional texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ork {

/// The simple Unicode case folding of one code point (itself when it has none).
char32_t SimpleFold(char32_t c);

/// `s` with the ASCII capitals A-Z made small; every other byte kept (the
/// case rule of setting names).
std::string AsciiLower(std::string s);

/// True when `a` and `b` are equal under simple Unicode case folding
/// ("Latest" equals "latest", "ſ" equals "S"). Both absent: true; exactly one
/// absent: false. Bytes that are not valid UTF-8 only match themselves.
bool StringEqualFold(const std::optional<std::string_view>& a,
                     const std::optional<std::string_view>& b);

}  // namespace ork
