// The exceptions that failed job-service calls, jobs and queries raise.
//
// Python callers see few classes for many kinds of internal failure:
// CorvaneError for a failed job-service call of the inspection methods,
// CorvaneJobError for run and table jobs and CorvaneQueryError (a
// CorvaneJobError) for queries. Each builder keeps the failure's text as the
// exception's only argument, so `str()` of the exception is that text.
// Building one needs no interpreter lock; raising it does.
#pragma once

#include <string>

#include "grpc/outcome.h"
#include "grpc/status.h"
#include "project/project.h"
#include "python/exceptions/raise_error.h"

namespace corvane::python {

/// The display text of a job-service status: "code: '<description>'", then
/// ", message: " and the quoted message when there is one.
std::string grpc_status_text(const rpc::RpcStatus& status);

/// CorvaneError with the status text: a failed call of the inspection
/// methods (`info`, the job queries).
PendingError corvane_error_from_status(const rpc::RpcStatus& status);

PendingError job_error_from_status(const rpc::RpcStatus& status);
PendingError job_error_from_project_error(const project::ProjectError& error);

/// The display text of a failed cancellation: "transport error: " and the
/// status text, "failed to cancel job: " or "unexpected cancel status: " and
/// the service's message.
std::string cancel_error_text(const commander::CancelJobError& error);

PendingError query_error_from_status(const rpc::RpcStatus& status);
PendingError query_error_from_outcome(const commander::JobOutcomeError& outcome);
PendingError query_error_from_cancel(const commander::CancelJobError& error);

}  // namespace corvane::python
