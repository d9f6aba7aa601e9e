// Text forms of moments in time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ork {

/// The moment in the machine's local time zone as "YYYY-MM-DD hh:mm:ss"
/// (24-hour clock, no fraction, no zone), for example "2022-07-19 17:23:10".
std::string FormatTimeLocalValue(std::chrono::system_clock::time_point t);
/// The same for whole seconds since 1970-01-01 UTC, over a range wider than
/// the clock's (years 1 to 9999 and beyond).
std::string FormatTimeLocalValue(int64_t unix_seconds);

}  // namespace ork
