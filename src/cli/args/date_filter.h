// The free-form date filters of `job ls` (--created-after, --created-before).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace date {
class time_zone;
}

namespace corvane::cli::args {

/// A point in time as seconds and nanoseconds since 1970-01-01T00:00:00Z,
/// the form the job listing request takes.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  bool operator==(const Instant&) const = default;
};

/// Reads a date text typed by the user: Unix timestamps (10, 13 or 19
/// digits), RFC 2822 and RFC 3339, "2024-01-15 10:30[:00][.f] [pm] [zone]",
/// "10:30 pm", "Jan 15, 2024", "15 January 2024", "1/15/2024", "2024/1/15",
/// "1.15.24", "240115 10:30:00", "2024年01月15日" and the like. Texts without a
/// zone are read in UTC when `utc` is set, else in the machine's local zone;
/// parts a form leaves out come from the current time in that zone. Fails
/// with "invalid date format: " and the reason.
Result<Instant> parse_date_filter(std::string_view text, bool utc);

/// The same with the current time and the local zone given, for tests.
Result<Instant> parse_date_filter_at(std::string_view text, bool utc, std::chrono::system_clock::time_point now,
                                     const date::time_zone* local_zone);

/// The machine's local zone: TZ when it names a known zone (the date library
/// ignores TZ on its own), else the system setting, else null (UTC).
const date::time_zone* local_time_zone();

}  // namespace corvane::cli::args
