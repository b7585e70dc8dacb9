// Instant: a point in time in UTC with nanosecond resolution.
//
// The service sends times as millisecond counts and as RFC 3339 texts, and the
// job service as seconds and nanoseconds; all of them become an Instant, which
// is printed back as RFC 3339 UTC text. Its calendar code works on 64-bit
// integers so that the whole range the service may send (years -262143 to
// 262142) converts exactly, far beyond what std::chrono's year type holds.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane {

/// A calendar date and time of day in UTC, as an Instant breaks down.
struct CivilTime {
  int64_t year = 1970;
  unsigned month = 1;   ///< 1..12
  unsigned day = 1;     ///< 1..31
  unsigned hour = 0;    ///< 0..23
  unsigned minute = 0;  ///< 0..59
  unsigned second = 0;  ///< 0..60; 60 only for a leap second
  uint32_t nanosecond = 0;  ///< 0..999999999
};

class Instant {
 public:
  /// The first and last year an Instant can hold (proleptic Gregorian).
  static constexpr int64_t kMinYear = -262143;
  static constexpr int64_t kMaxYear = 262142;

  /// 1970-01-01T00:00:00Z.
  constexpr Instant() = default;

  /// From milliseconds since the Unix epoch; none when the date falls outside
  /// the supported years. Negative counts lie before 1970, with the remainder
  /// counted forward (-1 is 1969-12-31T23:59:59.999Z).
  static std::optional<Instant> from_unix_millis(int64_t millis);

  /// From seconds since the Unix epoch and nanoseconds. Nanoseconds from
  /// 1000000000 up to 1999999999 mark a leap second and are accepted only on
  /// the 59th second of a minute, the form in which a time like 23:59:60.5
  /// is held. None when out of range or malformed.
  static std::optional<Instant> from_unix(int64_t seconds, int64_t nanos);

  /// From a UTC calendar date and time; none when a part is out of range.
  static std::optional<Instant> from_civil(const CivilTime& civil);

  /// Parses RFC 3339 date-time text in its relaxed form: the date, "T", "t"
  /// or a space, the time with an optional fraction, optional spaces, then
  /// "Z", "z", "UTC" in any case or a signed "hh:mm" / "hhmm" offset, and
  /// nothing after but spaces. The offset is applied and then forgotten. The
  /// error is a short description of what is wrong with the text.
  static Result<Instant, std::string> parse_rfc3339(std::string_view text);

  /// Whole seconds since the Unix epoch (floor; a leap second counts as the
  /// second before it).
  int64_t unix_seconds() const { return seconds_; }
  /// Nanoseconds after unix_seconds(); 1000000000 or more only in a leap second.
  uint32_t subsec_nanos() const { return nanos_; }

  /// The date and time of day in UTC.
  CivilTime civil() const;

  /// RFC 3339 UTC text: YYYY-MM-DDTHH:MM:SS, a fraction only when it is not
  /// zero (3, 6 or 9 digits, the fewest that hold it exactly), then "Z".
  /// Years outside 0000..9999 carry a sign and at least four digits.
  std::string to_rfc3339() const;

  friend constexpr auto operator<=>(const Instant&, const Instant&) = default;
  friend constexpr bool operator==(const Instant&, const Instant&) = default;

 private:
  constexpr Instant(int64_t seconds, uint32_t nanos) : seconds_(seconds), nanos_(nanos) {}

  int64_t seconds_ = 0;
  uint32_t nanos_ = 0;
};

}  // namespace corvane
