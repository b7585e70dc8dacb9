// The job service's read-only queries as the Python Client makes them: one
// page of a job listing, and the requests of the job inspection methods.
//
// The requests carry no metadata of their own: the commander client adds the
// authorization and applies the Client's time-out to every call. Nothing
// here touches Python; the calls run on the module runtime.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/job.h"
#include "common/instant.h"
#include "common/result.h"
#include "grpc/commander.h"
#include "grpc/messages.h"
#include "grpc/status.h"

namespace corvane::python {

/// The filters of `Client.get_jobs` after conversion; an absent or empty list
/// filters nothing.
struct JobFilters {
  bool current_user_only = true;
  std::vector<std::string> job_ids;
  std::vector<std::string> users;
  std::vector<api::JobKind> kinds;
  std::vector<api::JobState> statuses;
  std::optional<Instant> created_after;
  std::optional<Instant> created_before;
};

/// What a job listing repeats for every page. It holds its own copy of the
/// commander client, so a paginator stays usable after its Client is gone.
struct JobListingQuery {
  commander::CommanderClient commander;
  std::vector<std::string> job_ids;
  std::vector<std::string> users;
  std::vector<int32_t> kinds;     ///< wire values, in the caller's order
  std::vector<int32_t> statuses;  ///< wire values, in the caller's order
  bool all_users = false;
  std::optional<Instant> created_after;
  std::optional<Instant> created_before;
};

/// A user filter asks for other users' jobs, so it wins over
/// `current_user_only`.
JobListingQuery build_job_listing_query(commander::CommanderClient commander, JobFilters filters);

/// The GetJobs request of one page: no token for the first page; no page size
/// (the service's default) when `page_size` is absent or 0. A page size
/// beyond the field's range asks for as many as the field can say.
commander::pb::GetJobsRequest job_page_request(const JobListingQuery& query, const std::optional<std::string>& token,
                                               std::optional<uint64_t> page_size);

/// One page of a job listing: the jobs in reply order and the token of the
/// next page, absent when the service reported none.
struct JobPage {
  std::vector<api::Job> jobs;
  std::optional<std::string> next_token;
};

asio::awaitable<Result<JobPage, rpc::RpcStatus>> fetch_job_page(JobListingQuery query,
                                                                std::optional<std::string> token,
                                                                std::optional<uint64_t> page_size);

/// `message` as a request without metadata of its own.
template <class M>
commander::Request<M> query_request(M message) {
  commander::Request<M> request;
  request.message = std::move(message);
  return request;
}

/// The GetJobs request of `Client.get_job`: that one id, every user's jobs.
commander::Request<commander::pb::GetJobsRequest> single_job_request(std::string job_id);

commander::Request<commander::pb::GetLogsRequest> job_logs_request(std::string job_id);

commander::Request<commander::pb::GetJobContextRequest> job_context_request(std::vector<std::string> job_ids,
                                                                            bool include_logs,
                                                                            bool include_snapshot);

commander::Request<commander::pb::CancelJobRequest> cancel_job_request(std::string job_id);

}  // namespace corvane::python
