// The common part of every job-starting request (run, query, the table jobs):
// who is asking and with which job arguments and priority.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/value_parsers.h"
#include "common/result.h"
#include "config/resolved_config.h"
#include "grpc/commander.h"
#include "grpc/messages.h"

namespace corvane::cli {

/// The values of the request's common part, before they go into the message.
struct JobRequestCommonValues {
  /// The program's version, whatever the configuration says.
  std::string client_version;
  std::string client_hostname;
  /// The profile's `args` overridden by the command's --arg pairs.
  std::map<std::string, std::string> args;
  std::optional<uint32_t> priority;
};

/// Builds the common part from the profile and the command's --arg pairs (in
/// command-line order; a later pair replaces an earlier one of the same key)
/// and --priority.
JobRequestCommonValues job_request_common_values(const config::ResolvedConfig& profile,
                                                 const std::vector<args::KeyValue>& arg_pairs,
                                                 const std::optional<args::Priority>& priority);

/// Puts `values` into the message a job-starting request carries.
void fill_job_request_common(const JobRequestCommonValues& values, commander::pb::JobRequestCommon& message);

/// The job service's client of a job-starting command. The user's
/// --client-timeout bounds every call and the whole event stream; without it
/// each call gets a default of 30 minutes, which leaves the stream of a long
/// job alone once the server has answered.
Result<commander::CommanderClient> connect_job_commander(const config::ResolvedConfig& profile,
                                                         std::optional<std::chrono::nanoseconds> client_timeout);

/// The job id of a job-starting reply. proto3 cannot tell an empty id from
/// none, and an empty one names no job: both fail.
template <class Reply>
Result<std::string> named_job_id(const Reply& reply) {
  if (!reply.has_job_response_common() || reply.job_response_common().job_id().empty()) {
    return Error("response missing job ID");
  }
  return reply.job_response_common().job_id();
}

}  // namespace corvane::cli
