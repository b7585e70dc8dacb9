// The client time-out of an invocation (`--client-timeout`, whole seconds) and
// the deadlines derived from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/result.h"

namespace corvane::cli {

/// Reads `--client-timeout`: absent or -1 means no time-out; any other value
/// below 1 fails with "Invalid timeout value: " and the value.
Result<std::optional<std::chrono::seconds>> parse_client_timeout(std::optional<int64_t> value);

/// `start + timeout`, or the clock's largest instant when that sum would not
/// fit: a time-out of 2^63-1 seconds means "practically never", not a
/// deadline in the past.
template <class Clock, class Duration>
typename Clock::time_point saturating_deadline(typename Clock::time_point start, Duration timeout) {
  using TP = typename Clock::time_point;
  using D = typename TP::duration;
  if (timeout <= Duration::zero()) return start;
  // Compare in the duration's own unit before converting, so that the
  // conversion itself cannot overflow.
  auto room = TP::max() - start;  // in D
  if (std::chrono::duration_cast<Duration>(room) < timeout) return TP::max();
  auto d = std::chrono::duration_cast<D>(timeout);
  if (d > room) return TP::max();
  return start + d;
}

/// A time-out in a finer unit (milliseconds, nanoseconds), capped at the
/// largest count that fits instead of wrapping.
template <class To>
To saturating_duration_cast(std::chrono::seconds timeout) {
  constexpr auto kMaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(To::max());
  if (timeout >= kMaxSeconds) return To::max();
  return std::chrono::duration_cast<To>(timeout);
}

}  // namespace corvane::cli
