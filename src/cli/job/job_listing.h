// The job listing of `corvane job ls`: the jobs the service reports for a
// filter, fetched page by page as they are consumed.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "api/job.h"
#include "common/result.h"
#include "common/trace.h"
#include "grpc/commander.h"
#include "grpc/messages.h"
#include "grpc/status.h"

namespace corvane::cli {

/// A lazy stream of jobs over `GetJobs`. Each page asks for the jobs still
/// wanted and follows the previous page's token; a page is requested only
/// once the one before it has been consumed, so one page at most is held.
/// The stream ends once `max_count` jobs have come (a page that brings more
/// than asked is still handed out whole), after a page with an empty token,
/// or after the first failure, which is its last item.
class JobListing {
 public:
  /// `filter` is sent with every page; its `limit` and `pagination_token`
  /// are set anew for each. The client's time-out bounds each page request.
  JobListing(commander::CommanderClient client, commander::pb::GetJobsRequest filter, TraceId trace_id,
             uint64_t max_count);

  /// The next job; the failed page request's status as the last item;
  /// nullopt once the listing has ended.
  asio::awaitable<std::optional<Result<api::Job, rpc::RpcStatus>>> next();

 private:
  struct Cursor {
    std::optional<std::string> token;  ///< absent only before the first page
    uint64_t remaining = 0;
  };

  commander::CommanderClient client_;
  commander::pb::GetJobsRequest filter_;
  TraceId trace_id_;
  std::optional<Cursor> cursor_;
  std::deque<commander::pb::JobInfo> page_;
};

}  // namespace corvane::cli
