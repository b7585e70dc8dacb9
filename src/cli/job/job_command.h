// `corvane job`: lists, shows, reads the logs of and stops jobs.
#pragma once

#include <chrono>
#include <optional>

#include <asio/awaitable.hpp>

#include "cli/app/context.h"
#include "cli/job/job_args.h"
#include "cli/job/job_text.h"
#include "common/result.h"
#include "common/trace.h"
#include "config/resolved_config.h"
#include "grpc/messages.h"

namespace corvane::cli {

/// The job command's own request time-out, used when no client time-out is
/// given: every job subcommand is one short call (a page, at most).
inline constexpr std::chrono::seconds kJobRequestTimeout{30};

/// What the job command uses of its invocation.
/// Without --client-timeout each call gets `kJobRequestTimeout`.
struct JobEnvironment : CommandEnvironment {
  bool json = false;
  Stream* err = nullptr;
  JobClock clock;
};

/// The `GetJobs` filter of `job ls`, before its page fields: ids, users,
/// kinds and states as given (kinds and states by their wire numbers), the
/// date bounds read with `parse_date_filter` (after, then before; the first
/// unreadable one fails), and `all_users` when asked for or users are named.
Result<commander::pb::GetJobsRequest> job_listing_filter(const JobLsArgs& args);

/// Runs one job subcommand; every failure is returned with the text the user sees.
asio::awaitable<Status> run_job_command(JobEnvironment env, JobArgs args);

/// `corvane job`: runs `run_job_command` on a runtime of its own.
Status job_command(const CommandContext& ctx, JobArgs args);

}  // namespace corvane::cli
