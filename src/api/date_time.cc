/*
 * Turns date-time text into an instant plus the zone offset it was written in, and back. Parse
 * walks the text once with a Cursor, subtracts the offset to reach UTC and hands the parts to
 * FromUnix; String adds the offset again to print local time. The instant is held as seconds
 * rounded towards the past plus a non-negative fraction, and the conversions rely on that split.
 * UnixNanos and TimePoint clamp to the limits of what they return instead of overflowing.
 */
#include "api/date_time.h"

#include <cstdio>
#include <limits>

namespace ork::api {
namespace {

using namespace std::chrono;

// Eat moves on only when it matches, so alternatives can be tried in turn. Digits may stop midway
// with i already advanced, so a caller must give up the parse when it fails.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool Done() const { return i >= s.size(); }
  bool Eat(char c) {
    if (!Done() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Exactly n digits.
  bool Digits(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k, ++i) {
      if (Done() || s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  }
};

Error Bad(std::string_view text) {
  return Error::New("parsing time \"" + std::string(text) + "\": not a valid date-time");
}

}  // namespace

DateTime::DateTime(int64_t unix_nanos, int offset_seconds) : offset_seconds_(offset_seconds) {
  unix_seconds_ = unix_nanos / 1000000000LL;
  int64_t rest = unix_nanos % 1000000000LL;
  // Division truncates towards zero, so -1 ns gives 0 s and a rest of -1; this turns it into -1 s
  // and 999,999,999 ns.
  if (rest < 0) {
    rest += 1000000000LL;
    --unix_seconds_;
  }
  nanos_ = static_cast<int32_t>(rest);
}

DateTime DateTime::FromUnix(int64_t unix_seconds, int32_t nanos, int offset_seconds) {
  DateTime t;
  t.unix_seconds_ = unix_seconds;
  // Stored unchecked: operator== compares the two fields, so a value outside one second would make
  // equal instants differ.
  t.nanos_ = nanos;
  t.offset_seconds_ = offset_seconds;
  return t;
}

DateTime DateTime::FromTimePoint(system_clock::time_point tp) {
  return DateTime(duration_cast<nanoseconds>(tp.time_since_epoch()).count());
}

// Accepted forms: RFC 3339 with or without a fraction of any length (zone "Z"
// or "+hh:mm"); the same with "+hhmm" when the fraction has 3 or 6 digits;
// "YYYY-MM-DDThh:mm:ss" and "YYYY-MM-DD hh:mm:ss" without zone (a fraction is
// allowed after the seconds); "YYYY-MM-DDThh:mmZ" and "YYYY-MM-DDThh:mm".
Result<DateTime> DateTime::Parse(std::string_view text) {
  if (text.empty()) return DateTime();
  Cursor c{text};
  int y, mo, d, h, mi, sec = 0;
  if (!c.Digits(4, y) || !c.Eat('-') || !c.Digits(2, mo) || !c.Eat('-') || !c.Digits(2, d)) {
    return Bad(text);
  }
  // The form with a space is stricter: it needs seconds and takes no zone.
  bool space = false;
  if (c.Eat(' ')) {
    space = true;
  } else if (!c.Eat('T')) {
    return Bad(text);
  }
  if (!c.Digits(2, h) || !c.Eat(':') || !c.Digits(2, mi)) return Bad(text);
  int64_t frac_nanos = 0;
  int frac_digits = 0;
  bool seconds = c.Eat(':');
  if (seconds) {
    if (!c.Digits(2, sec)) return Bad(text);
    if (c.Eat('.') || c.Eat(',')) {
      while (!c.Done() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
        // Digits past the ninth are counted but dropped, which truncates rather than rounds.
        if (frac_digits < 9) frac_nanos = frac_nanos * 10 + (c.s[c.i] - '0');
        ++frac_digits;
        ++c.i;
      }
      if (frac_digits == 0) return Bad(text);
      // Scales a short fraction to nanoseconds: ".5" is 5 after one digit and 500,000,000 after
      // eight more steps.
      for (int k = frac_digits; k < 9; ++k) frac_nanos *= 10;
    }
  } else if (space) {
    return Bad(text);
  }
  int offset = 0;
  if (!c.Done()) {
    if (space) return Bad(text);
    if (c.Eat('Z')) {
      // UTC
    } else if (seconds && (c.s[c.i] == '+' || c.s[c.i] == '-')) {
      int sign = c.s[c.i] == '-' ? -1 : 1;
      ++c.i;
      int oh, om;
      if (!c.Digits(2, oh)) return Bad(text);
      bool colon = c.Eat(':');
      // "25.983+0100" passes, while "25+0100" needs its colon.
      if (!colon && frac_digits != 3 && frac_digits != 6) return Bad(text);
      if (!c.Digits(2, om) || oh > 23 || om > 59) return Bad(text);
      offset = sign * (oh * 3600 + om * 60);
    } else {
      return Bad(text);
    }
    if (!c.Done()) return Bad(text);
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // The calendar check must come before sys_days, which would turn 30 February into a day in
  // March. A second of 60 is refused.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return Bad(text);
  int64_t secs = static_cast<int64_t>(sys_days(ymd).time_since_epoch().count()) * 86400LL +
                 h * 3600 + mi * 60 + sec - offset;
  return FromUnix(secs, static_cast<int32_t>(frac_nanos), offset);
}

int64_t DateTime::UnixNanos() const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Taking nanos_ off first leaves room for the addition below: 9,223,372,036 s passes with
  // 854,775,807 ns but saturates with one more.
  if (unix_seconds_ > (kMax - nanos_) / 1000000000LL) return kMax;
  if (unix_seconds_ < kMin / 1000000000LL) return kMin;
  return unix_seconds_ * 1000000000LL + nanos_;
}

system_clock::time_point DateTime::TimePoint() const {
  using D = system_clock::duration;
  // Whole seconds first, checked against the clock's range.
  constexpr int64_t kMaxSecs = duration_cast<seconds>(D::max()).count() - 1;
  // Both limits are drawn in by a second, so adding the fraction cannot leave the clock's range.
  constexpr int64_t kMinSecs = duration_cast<seconds>(D::min()).count() + 1;
  if (unix_seconds_ > kMaxSecs) return system_clock::time_point::max();
  if (unix_seconds_ < kMinSecs) return system_clock::time_point::min();
  return system_clock::time_point(duration_cast<D>(seconds(unix_seconds_)) +
                                  duration_cast<D>(nanoseconds(nanos_)));
}

std::string DateTime::String() const {
  int64_t local = Unix() + offset_seconds_;
  int64_t days = local / 86400;
  int64_t rem = local % 86400;
  // Local second -1 gives day 0 and rem -1, corrected to day -1 and 86399, or 23:59:59 on
  // 1969-12-31.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  // Truncated, so 999,999,999 ns prints as .999 and no carry into the seconds is needed.
  int64_t millis = nanos_ / 1000000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                static_cast<int>(rem % 60), static_cast<int>(millis));
  std::string out = buf;
  if (offset_seconds_ == 0) {
    out += 'Z';
  } else {
    // The sign is printed apart from the hours, because -1800 has zero hours and would otherwise
    // lose it in "-00:30".
    int o = offset_seconds_ < 0 ? -offset_seconds_ : offset_seconds_;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_seconds_ < 0 ? '-' : '+', o / 3600,
                  o / 60 % 60);
    out += buf;
  }
  return out;
}

}  // namespace ork::api
