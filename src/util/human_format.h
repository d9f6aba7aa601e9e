// Quantities as people read them on a progress line.
#pragma once

#include <cstdint>
#include <string>

namespace ork {

/// "512 B", "12.0 KiB", "3.4 MiB", ... (binary units, one decimal).
std::string FormatByteSize(double bytes);

/// "m:ss", or "h:mm:ss" from an hour on.
std::string FormatDuration(int64_t seconds);

}  // namespace ork
