// The outcome of a job that a Python call ran and waited for, together with
// the parameters it was launched with.
//
// `job_status` and `error` are absent when the call returned without waiting
// for the job (a detached job); otherwise the status is "SUCCESS" or a failure
// word, with the failure's text in `error`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/instant.h"
#include "grpc/job_log.h"

namespace corvane::python {

struct RunExecutionContext {
  std::string snapshot_id;
  std::string snapshot_uri;
  std::string project_dir;
  std::string ref;
  std::string namespace_;
  bool dry_run = false;
  std::string transaction;  ///< "on" / "off"
  std::string strict;       ///< "on" / "off"
  std::string cache;        ///< "on" / "off"
  std::string preview;      ///< "on", "off", "head" or "tail"
  bool debug = false;
  bool detach = false;
};

struct RunState {
  std::optional<std::string> job_id;
  RunExecutionContext ctx;
  std::vector<commander::JobLogEvent> user_logs;
  std::unordered_map<std::string, Instant> tasks_started;
  std::unordered_map<std::string, Instant> tasks_stopped;
  std::optional<std::string> job_status;
  int64_t started_at_ns = 0;  ///< since the Unix epoch
  std::optional<int64_t> ended_at_ns;
  std::optional<std::string> error;
};

/// How long the run took in nanoseconds; none while it has not ended. The
/// difference wraps as signed 64-bit arithmetic would rather than trapping.
std::optional<int64_t> duration_ns(const RunState& state);
/// The same in seconds.
std::optional<double> duration_seconds(const RunState& state);

struct TableCreatePlanContext {
  std::string branch_name;
  std::string table_name;
  bool table_replace = false;
  std::optional<std::string> table_partitioned_by;
  std::string namespace_;
  std::string search_string;
};

struct TableCreatePlanState {
  std::optional<std::string> job_id;
  TableCreatePlanContext ctx;
  std::optional<std::string> job_status;
  std::optional<std::string> error;
  std::optional<std::string> plan;  ///< YAML text
  bool can_auto_apply = false;
  std::vector<std::string> files_to_be_imported;
};

/// The error of a plan job that succeeded with a plan that needs manual edits.
std::string plan_conflicts_error();

struct TableCreatePlanApplyState {
  std::optional<std::string> job_id;
  std::optional<std::string> job_status;
  std::optional<std::string> error;
};

struct TableDataImportContext {
  std::string branch_name;
  std::string table_name;
  std::string namespace_;
  std::string search_string;
  bool import_duplicate_files = false;
  bool best_effort = false;
  bool continue_on_error = false;
  std::optional<std::string> transformation_query;
  std::string preview;
};

struct TableDataImportState {
  std::optional<std::string> job_id;
  TableDataImportContext ctx;
  std::optional<std::string> job_status;
  std::optional<std::string> error;
};

struct ExternalTableCreateContext {
  std::string branch_name;
  std::string table_name;
  std::string namespace_;
};

struct ExternalTableCreateState {
  std::optional<std::string> job_id;
  ExternalTableCreateContext ctx;
  std::optional<std::string> job_status;
  std::optional<std::string> error;
};

}  // namespace corvane::python
