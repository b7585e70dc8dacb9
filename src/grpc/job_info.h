// The client's job record from the commander's job listing entry.
#pragma once

#include "api/job.h"
#include "grpc/messages.h"

namespace corvane::commander {

/// Builds a Job from a JobInfo, taking its texts over. An unlisted status or
/// kind number becomes Unspecified; a time that is absent or invalid (outside
/// the calendar range, nanoseconds of 2000000000 or more, or of 1000000000 or
/// more other than on a 59th second) becomes none. The text `kind` is dropped.
api::Job job_from_info(pb::JobInfo info);

}  // namespace corvane::commander
