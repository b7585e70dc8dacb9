#include "cli/client_timeout.h"

#include <limits>
#include <string>

namespace corvane::cli {

Result<std::optional<std::chrono::seconds>> parse_client_timeout(std::optional<int64_t> value) {
  if (!value || *value == -1) return std::optional<std::chrono::seconds>();
  if (*value < 1) return Error("Invalid timeout value: " + std::to_string(*value));
  return std::optional<std::chrono::seconds>(std::chrono::seconds(*value));
}

std::chrono::nanoseconds saturating_nanoseconds(std::chrono::seconds timeout) {
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  if (timeout.count() > kMaxSeconds) return std::chrono::nanoseconds::max();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
}

}  // namespace corvane::cli
