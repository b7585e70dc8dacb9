// The record `corvane run` keeps while it follows its job: the run's times and
// outcome and one entry per task its progress display showed, printed as one
// JSON object with `--output json`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/instant.h"

namespace corvane::cli {

/// How a run or one of its tasks ended; the JSON form is the upper-case word.
enum class RunOutcome { Success, Failed, Timeout, Cancelled, Skipped };

/// "SUCCESS", "FAILED", "TIMEOUT", "CANCELLED" or "SKIPPED".
std::string_view run_outcome_text(RunOutcome outcome);

struct TaskResult {
  std::string task_id;
  /// The task metadata's human-readable task type.
  std::string description;
  /// The name the task's line shows.
  std::string name;
  std::optional<std::string> file_name;
  std::optional<int64_t> line_number;
  Instant started;
  /// Until the task's completion event arrives: taken together with `started`.
  Instant ended;
  /// Success until the completion event says otherwise.
  RunOutcome outcome = RunOutcome::Success;
};

struct RunResult {
  std::string job_id;
  /// In the order the tasks were first shown.
  std::vector<TaskResult> tasks;
  /// When the command began, before the job was submitted.
  Instant started;
  /// When the job ended; equal to `started` until then.
  Instant ended;
  RunOutcome outcome = RunOutcome::Success;
};

/// The record as one compact JSON object, keys in a fixed order, every key
/// present (absent values as null), times in RFC 3339 UTC; no line break.
std::string run_result_json(const RunResult& result);

}  // namespace corvane::cli
