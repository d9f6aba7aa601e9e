// A point in time with the zone offset it was written in, as the service's
// records carry it. Written as RFC 3339 with exactly three fractional digits.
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
  explicit DateTime(int64_t unix_nanos, int offset_seconds = 0)
      : unix_nanos_(unix_nanos), offset_seconds_(offset_seconds) {}
  static DateTime FromTimePoint(std::chrono::system_clock::time_point tp);
  /// Reads every form the service may send (see date_time.cc); an empty text
  /// is the start of 1970-01-01 UTC; forms without zone are UTC.
  static Result<DateTime> Parse(std::string_view text);

  int64_t UnixNanos() const { return unix_nanos_; }
  int64_t Unix() const;
  int OffsetSeconds() const { return offset_seconds_; }
  std::chrono::system_clock::time_point TimePoint() const;

  /// "2006-01-02T15:04:05.000Z" or with a "+07:00" style offset.
  std::string String() const;

  /// Equal when they denote the same instant.
  bool operator==(const DateTime& o) const { return unix_nanos_ == o.unix_nanos_; }

 private:
  int64_t unix_nanos_ = 0;
  int offset_seconds_ = 0;
};

}  // namespace ork::api
