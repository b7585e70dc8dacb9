// Arguments of `corvane job` and its subcommands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/commands/extract.h"
#include "cli/commands/value_enums.h"

namespace corvane::cli {

struct JobLsArgs {
  bool all_users = false;
  std::vector<std::string> id;
  std::vector<std::string> user;
  std::vector<JobKindFilter> kind;
  std::vector<JobStatusFilter> status;
  /// Date texts as typed; read with parse_date_filter (date_filter.h).
  std::optional<std::string> created_after;
  std::optional<std::string> created_before;
  /// At most this many jobs; never negative (the service takes an unsigned count).
  std::int32_t max_count = 10;
  bool utc = false;  // read the dates and show times in UTC
};

struct JobGetArgs {
  std::string job_id;
};

struct JobLogsArgs {
  std::string job_id;
  bool system = false;
  bool all = false;
};

struct JobStopArgs {
  std::string job_id;
};

using JobCommand = std::variant<JobLsArgs, JobGetArgs, JobLogsArgs, JobStopArgs>;

struct JobArgs {
  JobCommand command;

  static void augment_args(args::Command& cmd);
  static Extracted<JobArgs> from_arg_matches(args::Matches& m);
};

void debug_value(std::string& out, const JobLsArgs& a);
void debug_value(std::string& out, const JobGetArgs& a);
void debug_value(std::string& out, const JobLogsArgs& a);
void debug_value(std::string& out, const JobStopArgs& a);
void debug_value(std::string& out, const JobArgs& a);

}  // namespace corvane::cli
