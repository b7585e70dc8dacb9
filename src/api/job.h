// Job: the summary of one job of the service's runners as the job commands
// show it, with its kinds and states.
//
// A Job is not read from the REST API; it is built from the job service's
// job record and printed as a table line or, for `--output json`, as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_text.h"
#include "common/instant.h"

namespace corvane::api {

/// The ordinals are the job service's numbers for the same kinds.
enum class JobKind : uint8_t {
  Unspecified = 0,
  Run = 1,
  Query = 2,
  ImportPlanCreate = 3,
  ImportPlanApply = 4,
  TablePlanCreate = 5,
  TablePlanCreateApply = 6,
  TableImport = 7,
  ExternalTableCreate = 8,
};

/// The ordinals are the job service's numbers for the same states.
enum class JobState : uint8_t {
  Unspecified = 0,
  NotStarted = 1,
  Running = 2,
  Complete = 3,
  Abort = 4,
  Fail = 5,
  Other = 6,
};

/// The value's name, as JSON output writes it ("NotStarted", "Unspecified").
std::string_view name_of(JobKind kind);
std::string_view name_of(JobState state);

/// The text of terminal tables, which differs from the name for two values:
/// "Unknown" for the unspecified kind and "Not Started" for NotStarted.
std::string_view display_text(JobKind kind);
std::string_view display_text(JobState state);

struct Job {
  std::string id;
  JobState status = JobState::Unspecified;
  std::string human_readable_status;  ///< the state as the service words it
  JobKind kind = JobKind::Unspecified;
  std::string user;
  std::optional<Instant> created_at;
  std::optional<Instant> started_at;
  std::optional<Instant> finished_at;
  std::string runner;
  std::optional<std::string> error_message;
  friend bool operator==(const Job&, const Job&) = default;
};

/// One job as a compact JSON object, every key present, absent times as null.
void write_json(std::string& out, const Job& job);
/// A job list is written by the list writer of json_text.h.

}  // namespace corvane::api
