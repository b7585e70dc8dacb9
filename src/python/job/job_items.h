// Reading a job kind or state that Python code gives as text in a job
// filter ("TABLE_IMPORT", "Not Started", "code-snapshot-run").
#pragma once

#include <string>
#include <string_view>

#include "api/job.h"
#include "common/result.h"

namespace corvane::python {

/// Matches `text` after lower-casing ASCII letters and turning "_" into "-",
/// against the member names, their display texts and a few older spellings;
/// nothing is trimmed. The error is "invalid job kind: " and the text as given.
Result<api::JobKind, std::string> parse_job_kind_item(std::string_view text);

/// As above for states; the error is "invalid job state: " and the text.
Result<api::JobState, std::string> parse_job_state_item(std::string_view text);

}  // namespace corvane::python
