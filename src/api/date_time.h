// A point in time with the zone offset it was written in, as the service's
// records carry it. Written as RFC 3339 with exactly three fractional digits.
// Held as whole seconds and nanoseconds, so that the whole RFC 3339 range
// (0000-01-01 to 9999-12-31) is kept exactly; 64-bit nanoseconds alone
// reach only from 1677 to 2262.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ork::api {

class DateTime {
 public:
  DateTime() = default;
  /// `unix_nanos` since 1970-01-01 UTC, shown in the zone `offset_seconds` east of UTC.
  explicit DateTime(int64_t unix_nanos, int offset_seconds = 0);
  /// `unix_seconds` plus `nanos` (0 to 999,999,999) since 1970-01-01 UTC.
  static DateTime FromUnix(int64_t unix_seconds, int32_t nanos, int offset_seconds = 0);
  static DateTime FromTimePoint(std::chrono::system_clock::time_point tp);
  /// Reads every form the service may send (see date_time.cc); an empty text
  /// is the start of 1970-01-01 UTC; forms without zone are UTC.
  static Result<DateTime> Parse(std::string_view text);

  /// Nanoseconds since 1970-01-01 UTC; saturated outside 1677 to 2262.
  int64_t UnixNanos() const;
  /// Whole seconds since 1970-01-01 UTC, rounded towards the past.
  int64_t Unix() const { return unix_seconds_; }
  /// The fraction of the second, 0 to 999,999,999.
  int32_t Nanos() const { return nanos_; }
  int OffsetSeconds() const { return offset_seconds_; }
  /// As a clock time point; saturated where the clock's range ends.
  std::chrono::system_clock::time_point TimePoint() const;

  /// "2006-01-02T15:04:05.000Z" or with a "+07:00" style offset.
  std::string String() const;

  /// Equal when they denote the same instant.
  bool operator==(const DateTime& o) const {
    return unix_seconds_ == o.unix_seconds_ && nanos_ == o.nanos_;
  }

 private:
  int64_t unix_seconds_ = 0;
  int32_t nanos_ = 0;
  int offset_seconds_ = 0;
};

}  // namespace ork::api
