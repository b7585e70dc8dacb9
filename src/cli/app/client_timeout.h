// The client time-out of an invocation (`--client-timeout`, whole seconds) and
// the deadlines derived from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/deadline.h"
#include "common/result.h"

namespace corvane::cli {

/// Reads `--client-timeout`: absent or -1 means no time-out; any other value
/// below 1 fails with "Invalid timeout value: " and the value. The seconds are
/// converted here, once, saturating: a value too large for nanoseconds becomes
/// the largest count, which every deadline built from it treats as "never".
Result<std::optional<std::chrono::nanoseconds>> parse_client_timeout(std::optional<int64_t> value);

using corvane::saturating_deadline;
using corvane::saturating_duration_cast;

}  // namespace corvane::cli
