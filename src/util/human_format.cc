/*
 * Scales a quantity to a readable unit and prints it into a small fixed buffer.
 */
#include "util/human_format.h"

#include <cstdio>
#include <iterator>

namespace ork {

std::string FormatByteSize(double n) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t u = 0;
  // The second condition stops at the last unit, so 1024 TiB prints as "1024.0 TiB".
  while (n >= 1024 && u + 1 < std::size(kUnits)) {
    n /= 1024;
    ++u;
  }
  char buf[32];
  if (u == 0) {
    std::snprintf(buf, sizeof buf, "%.0f B", n);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f %s", n, kUnits[u]);
  }
  return buf;
}

std::string FormatDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buf[32];
  // 3725 seconds gives 1, 62 % 60 = 2 and 5, printed "1:02:05"; negative input prints "0:00".
  if (seconds >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return buf;
}

}  // namespace ork
