// Text forms of moments in time.
#pragma once

#include <chrono>
#include <string>

namespace ork {

/// The moment in the machine's local time zone as "YYYY-MM-DD hh:mm:ss"
/// (24-hour clock, no fraction, no zone), for example "2022-07-19 17:23:10".
std::string FormatTimeLocalValue(std::chrono::system_clock::time_point t);

}  // namespace ork
