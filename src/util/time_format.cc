/*
 * Formats a moment as local time; the clock overload reduces it to whole seconds and hands over to
 * the integer overload, which does the conversion.
 */
#include "util/time_format.h"

#include <cstdio>
#include <ctime>

namespace ork {

std::string FormatTimeLocalValue(std::chrono::system_clock::time_point t) {
  // Whole seconds, rounded towards the past (also before 1970).
  return FormatTimeLocalValue(
      static_cast<int64_t>(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count()));
}

std::string FormatTimeLocalValue(int64_t unix_seconds) {
  std::time_t tt = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // Fails when the year does not fit tm_year; the result is then empty.
  if (localtime_r(&tt, &tm) == nullptr) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace ork
