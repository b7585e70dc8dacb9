// Deadlines from user-given time-outs, which may be as large as 2^63-1 seconds.
#pragma once

#include <chrono>

namespace corvane {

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

/// A time-out in a finer unit (seconds or milliseconds to milliseconds or
/// nanoseconds), capped at the largest count that fits instead of wrapping.
template <class To, class From = std::chrono::seconds>
To saturating_duration_cast(From timeout) {
  constexpr auto kMax = std::chrono::duration_cast<From>(To::max());
  if (timeout >= kMax) return To::max();
  return std::chrono::duration_cast<To>(timeout);
}

}  // namespace corvane
