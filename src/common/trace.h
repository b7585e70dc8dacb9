// W3C trace context for the requests of one invocation.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace corvane {

/// The 128-bit trace id drawn once per invocation (or per Python call) and
/// carried by every REST and job-service request it makes.
struct TraceId {
  std::array<uint8_t, 16> bytes{};

  /// A fresh id from the operating system's secure random source; never all zero.
  static TraceId random();
  /// 32 lower-case hexadecimal digits.
  std::string hex() const;
};

/// A fresh 64-bit span id as 16 lower-case hexadecimal digits; never all zero.
std::string random_span_id_hex();

/// The "traceparent" header value: "00-<trace id>-<new span id>-01".
std::string traceparent(const TraceId& trace_id);

}  // namespace corvane
