// Proleptic Gregorian calendar arithmetic on 64-bit day counts, for dates far
// beyond what std::chrono's year type holds (Instant's range, and whatever a
// query result's timestamps carry).
#pragma once

#include <cstdint>

namespace corvane {

/// A date in the proleptic Gregorian calendar; year 0 is 1 BC.
struct CivilDate {
  int64_t year = 1970;
  unsigned month = 1;  ///< 1..12
  unsigned day = 1;    ///< 1..31
};

/// The date `days` days after 1970-01-01 (before it when negative), for any
/// count whose magnitude stays below 2^62. H. Hinnant's algorithm; after the
/// 400-year era is found, the day within it fits 32 bits, which keeps the
/// divisions cheap for a table printed a cell at a time.
constexpr CivilDate civil_from_days(int64_t days) {
  const int64_t z = days + 719468;  // counted from 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<uint32_t>(z - era * 146097);                 // day of era, 0..146096
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // year of era, 0..399
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              // day of year from March 1
  const uint32_t mp = (5 * doy + 2) / 153;                                   // month from March, 0..11
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

}  // namespace corvane
