// How a finished job and a cancellation request are judged, and the texts
// users see for them. Shared by every job-running path of both front ends.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/error_codes.h"
#include "common/result.h"
#include "grpc/commander.h"

namespace corvane::commander {

/// The error of a job that finished without success.
class JobOutcomeError {
 public:
  enum class Kind { Failed, Cancelled, Timeout, Rejected, Internal, Unknown };

  /// JobErrorCode as kept: 0 Unspecified, 1 RuntimeTaskUserError, 2 RuntimeInternalError.
  static JobOutcomeError failed(int32_t error_code, std::string error_message);
  static JobOutcomeError of(Kind kind, std::string reason = {});

  Kind kind() const { return kind_; }
  /// The code of a Failed outcome; any number outside 0..2 has become 0.
  int32_t error_code() const { return code_; }
  /// The failure message (Failed) or the reason (Rejected); empty otherwise.
  const std::string& detail() const { return detail_; }

  /// "job failed: <message> (<code name>)", "job cancelled", "job rejected: <reason>",
  /// "job hit server timeout", "internal server error" or "empty outcome".
  std::string to_string() const;
  Error to_error() const { return Error(to_string()).with_code(kJobOutcomeErrorCode); }

 private:
  Kind kind_ = Kind::Unknown;
  int32_t code_ = 0;
  std::string detail_;
};

/// The name of a JobErrorCode number as shown in "job failed: ..." texts.
std::string_view job_error_code_name(int32_t code);

/// Judges the outcome of a job's completion event: the success message, or the error.
Result<std::string, JobOutcomeError> map_job_stream_item(const pb::JobCompleteEvent& completion);

/// The error of `cancel_job`.
class CancelJobError {
 public:
  enum class Kind { Transport, Failed, Unknown };
  static CancelJobError transport(rpc::RpcStatus status);
  static CancelJobError failed(std::string message);
  static CancelJobError unknown(std::string message);

  Kind kind() const { return kind_; }
  /// The status of a call that failed (Transport); nullptr otherwise. Front
  /// ends that word statuses their own way start from it.
  const rpc::RpcStatus* status() const { return kind_ == Kind::Transport ? &status_ : nullptr; }
  /// The service's own text (Failed, Unknown); empty for Transport.
  const std::string& reported() const { return reported_; }
  /// "transport error: <status>", "failed to cancel job: <message>" or
  /// "unexpected cancel status: <message>".
  std::string to_string() const;
  Error to_error() const { return Error(to_string()).with_code(kCancelJobErrorCode); }

 private:
  Kind kind_ = Kind::Transport;
  std::string text_;
  rpc::RpcStatus status_;
  std::string reported_;
};

/// Asks the commander to cancel one job with exactly one CancelJob call. The
/// caller builds the request (job id in its target) and adds its metadata.
asio::awaitable<Result<void, CancelJobError>> cancel_job(const CommanderClient& client,
                                                         Request<pb::CancelJobRequest> request);

/// Judges a CancelJob reply (status 1: cancelled; 2: failed; else unexpected).
Result<void, CancelJobError> judge_cancel_reply(const CallResult<pb::CancelJobResponse>& reply);

}  // namespace corvane::commander
