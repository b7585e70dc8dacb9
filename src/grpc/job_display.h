// The display text of a job's state, as job listings and the Python Job
// representation show it. A job's kind needs nothing of its own here: tables
// show `api::display_text(kind)`, the Python module `api::name_of(kind)`.
#pragma once

#include <string_view>

#include "api/job.h"

namespace corvane::commander {

/// "Unspecified", "Not Started", "Running", "Complete", "Abort", "Fail";
/// every other member is "Other". The same in both front ends.
std::string_view job_state_text(api::JobState state);

}  // namespace corvane::commander
