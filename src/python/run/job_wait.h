// Following a run or table job that a Client method has started, from its
// job id to its completion event.
//
// Every job driver of the module (pipeline runs, table plans, plan
// application, data imports, external tables) uses `wait_for_job` as one step
// of its operation on the module runtime; queries have a wait of their own.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "grpc/messages.h"
#include "grpc/outcome.h"
#include "grpc/task_output.h"
#include "python/client/client.h"
#include "python/exceptions/raise_error.h"

namespace corvane::python {

/// The target of the job operations' log events.
inline constexpr std::string_view kRunLogTarget = "corvane::python::run";

/// How a followed job ended: success or the outcome's error. A job whose
/// event stream closed before its completion event counts as Failed
/// ("stream ended without completion", code Unspecified).
using JobOutcome = Result<void, commander::JobOutcomeError>;

/// What a driver does with each runner event but the job's completion, in
/// arrival order. It cannot fail or end the wait.
using JobEventStep = std::function<void(commander::pb::RunnerEvent&)>;

/// How long a job is followed: `client_timeout` seconds, or 1800 for none or 0
/// (the same rule as a query's).
std::chrono::seconds job_wait_timeout(std::optional<uint64_t> client_timeout);

/// Follows job `job_id` on its event stream, task output included, until the
/// completion event. `timeout` is the stream's gRPC deadline: when the stream
/// fails with Cancelled or DeadlineExceeded the job is cancelled and the
/// result is CorvaneJobError "client timed out" (or "failed to cancel job: "
/// and why). Any other stream failure is a CorvaneJobError of its status and
/// leaves the job alone. `client` must outlive the wait.
asio::awaitable<Result<JobOutcome, PendingError>> wait_for_job(const ClientState& client, std::string job_id,
                                                               std::chrono::seconds timeout, JobEventStep step);

/// Where a Client's followed jobs read their tasks' output: one transfer
/// endpoint, bound by the first task that offers output, and one strand on
/// which every wait of the Client runs, since the endpoint and its sessions
/// must only be used from the executor that bound them.
class TaskOutputPeers {
 public:
  explicit TaskOutputPeers(const asio::any_io_executor& runtime);
  TaskOutputPeers(const TaskOutputPeers&) = delete;
  TaskOutputPeers& operator=(const TaskOutputPeers&) = delete;
  /// The endpoint's last handle goes on the strand, as all its work does.
  ~TaskOutputPeers();

  const std::shared_ptr<commander::EndpointCell>& cell() const { return cell_; }
  const asio::any_io_executor& strand() const { return strand_; }

 private:
  asio::any_io_executor strand_;
  std::shared_ptr<commander::EndpointCell> cell_;
};

}  // namespace corvane::python
