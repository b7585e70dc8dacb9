// The display texts of a job's kind and status, as job listings and the
// Python Job representation show them.
#pragma once

#include <string_view>

#include "api/job.h"

namespace corvane::commander {

/// The two front ends differ in one text: an unspecified kind.
enum class FrontEnd { Program, Python };

/// "Run", "Query", "TablePlanCreateApply", ...; the unspecified kind is
/// "Unknown" in the program and "Unspecified" in the Python module.
std::string_view job_kind_text(api::JobKind kind, FrontEnd front_end);

/// "Unspecified", "Not Started", "Running", "Complete", "Abort", "Fail";
/// every other member is "Other". The same in both front ends.
std::string_view job_state_text(api::JobState state);

}  // namespace corvane::commander
