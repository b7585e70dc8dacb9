// What the table job bodies share beyond their public header.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "cli/table/table_jobs.h"
#include "common/result.h"
#include "common/trace.h"
#include "grpc/commander.h"

namespace corvane::cli::internal {

/// The branch a table job names: the option's, else the profile's active
/// branch, else none, which leaves the choice to the service.
inline std::optional<std::string> table_job_branch(const std::optional<std::string>& given,
                                                   const config::ResolvedConfig& profile) {
  return given ? given : profile.active_branch;
}

/// `message` with the invocation's "traceparent".
template <class M>
commander::Request<M> traced_request(const TableJobEnvironment& env, M message) {
  commander::Request<M> request;
  request.message = std::move(message);
  request.metadata.emplace_back("traceparent", traceparent(env.trace_id));
  return request;
}

/// The job id of a job-starting reply. An empty id is taken as it is: the
/// service decides what it names.
template <class Reply>
Result<std::string> started_job_id(const Reply& reply) {
  if (!reply.has_job_response_common()) return Error("response missing job ID");
  return reply.job_response_common().job_id();
}

}  // namespace corvane::cli::internal
