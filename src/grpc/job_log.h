// Turning a runner's log event into the user log line that callers hand out.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "grpc/messages.h"

namespace corvane::commander {

/// The stream a user log line was written to; numbered as the Python enum.
enum class JobLogStream : uint8_t { Stdout = 0, Stderr = 1 };

/// The level of a user log line, in the order of the wire enum (not by
/// severity: Debug comes before Info).
enum class JobLogLevel : uint8_t { Error = 0, Warn = 1, Debug = 2, Info = 3, Trace = 4 };

/// One user-visible log line.
struct JobLogEvent {
  std::string message;
  JobLogStream stream = JobLogStream::Stdout;
  JobLogLevel level = JobLogLevel::Error;
};

/// Converts a user log event, or says why it is none: "not a user log",
/// "invalid OutputStream: UNSPECIFIED" / "invalid OutputStream: <n>",
/// "invalid LogLevel: UNSPECIFIED" / "invalid LogLevel: <n>" (the stream is
/// judged first). The text is a Python ValueError's message; callers drop the event.
Result<JobLogEvent, std::string> user_log_from_event(pb::RuntimeLogEvent event);

}  // namespace corvane::commander
