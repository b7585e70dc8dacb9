// Wall-clock texts shared by log lines and spinners.
#pragma once

#include <chrono>
#include <string>

namespace corvane::cli {

/// The instant in UTC as "%Y-%m-%dT%H:%M:%SZ" (2025-03-01T14:05:09Z).
std::string format_utc_seconds(std::chrono::system_clock::time_point t);

}  // namespace corvane::cli
