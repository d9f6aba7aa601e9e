// Reading and measuring text from outside: whole integers, code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ork::devserver {

/// `text` read whole as a decimal integer (the way std::stoll reads one);
/// nullopt when it is not one, has anything after it, or is out of range.
std::optional<int64_t> ParseInteger(const std::string& text);

/// The number of UTF-8 code points in `text`.
size_t CodePoints(const std::string& text);

}  // namespace ork::devserver
