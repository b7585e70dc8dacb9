// The client of the commander, the service's job manager.
//
// One CommanderClient per command (program) or per Python Client; clones share
// one lazily connected HTTP/2 channel, so a job-following stream and the
// CancelJob call of the same job go over the same connection.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "common/trace.h"
#include "config/resolved_config.h"
#include "grpc/messages.h"
#include "grpc/status.h"
#include "grpc/wire_check.h"

namespace corvane::rpc {
class ServerStream;
}

namespace corvane::commander {

/// A request message with the metadata the caller adds (for example "traceparent").
template <class M>
struct Request {
  M message;
  rpc::Metadata metadata;
  /// Replaces the client's time-out for this call only: a duration, or an
  /// empty inner value for no limit at all. Unset: the client's time-out.
  std::optional<std::optional<std::chrono::nanoseconds>> timeout;
};

/// `message` with a "traceparent" of the trace `trace_id`, as every request a
/// command sends carries it.
template <class M>
Request<M> traced_request(const TraceId& trace_id, M message) {
  Request<M> request;
  request.message = std::move(message);
  request.metadata.emplace_back("traceparent", traceparent(trace_id));
  return request;
}

/// A decoded reply with the response headers.
template <class M>
struct Response {
  M message;
  rpc::Metadata metadata;
};

template <class M>
using CallResult = Result<Response<M>, rpc::RpcStatus>;

/// The method path prefix of the service.
inline constexpr std::string_view kServiceName = "crvn_proto.commander.service.v2.V2CommanderService";

namespace internal {
struct ChannelState;
}

/// How the client's time-out applies to the job event stream (`SubscribeLogs`).
enum class StreamTimeout {
  /// Like every other call: the deadline goes with the call and ends the
  /// stream when it passes.
  WholeCall,
  /// Only the wait for the server's answer: an answered stream runs on, so a
  /// followed job may run longer than the time-out. For a time-out the user
  /// did not ask for (a command's own default), which a long job must not meet.
  AnswerOnly,
};

/// The item stream of `SubscribeLogs`: each item is one decoded message or the
/// status that ended the stream. Read by one task; dropping it cancels the call.
class LogStream {
 public:
  LogStream(LogStream&&) noexcept;
  LogStream& operator=(LogStream&&) noexcept;
  ~LogStream();

  /// The next item; nullopt once the server has ended the stream normally.
  /// An item that does not decode is an error item (code Internal) and the
  /// stream ends after it. A wait cancelled by the caller (the losing side of
  /// a `||`) gives a Cancelled error item and loses nothing: the next call
  /// returns the message that was on its way.
  asio::awaitable<std::optional<Result<pb::SubscribeLogsResponse, rpc::RpcStatus>>> next();

 private:
  friend class CommanderClient;
  explicit LogStream(std::unique_ptr<rpc::ServerStream> stream);
  std::unique_ptr<rpc::ServerStream> stream_;
  bool ended_ = false;
};

/// The commander client. Cheap to copy; copies share the channel.
class CommanderClient {
 public:
  CommanderClient() = default;

  asio::awaitable<CallResult<pb::GetJobsResponse>> get_jobs(Request<pb::GetJobsRequest> request) const;
  asio::awaitable<CallResult<pb::GetLogsResponse>> get_logs(Request<pb::GetLogsRequest> request) const;
  asio::awaitable<CallResult<pb::GetJobContextResponse>> get_job_context(
      Request<pb::GetJobContextRequest> request) const;
  asio::awaitable<CallResult<pb::TableCreatePlanResponse>> table_create_plan(
      Request<pb::TableCreatePlanRequest> request) const;
  asio::awaitable<CallResult<pb::TableCreatePlanApplyResponse>> table_create_plan_apply(
      Request<pb::TableCreatePlanApplyRequest> request) const;
  asio::awaitable<CallResult<pb::TableDataImportResponse>> table_data_import(
      Request<pb::TableDataImportRequest> request) const;
  asio::awaitable<CallResult<pb::ExternalTableCreateResponse>> external_table_create(
      Request<pb::ExternalTableCreateRequest> request) const;
  asio::awaitable<CallResult<pb::CodeSnapshotRunResponse>> code_snapshot_run(
      Request<pb::CodeSnapshotRunRequest> request) const;
  asio::awaitable<CallResult<pb::QueryRunResponse>> query_run(Request<pb::QueryRunRequest> request) const;
  asio::awaitable<CallResult<pb::CancelJobResponse>> cancel_job(Request<pb::CancelJobRequest> request) const;
  asio::awaitable<CallResult<pb::GetCorvaneInfoResponse>> get_corvane_info(
      Request<pb::GetCorvaneInfoRequest> request) const;

  /// Opens the job's event stream once the server has answered; the client's
  /// time-out bounds the whole stream or only that answer (`StreamTimeout`).
  asio::awaitable<Result<LogStream, rpc::RpcStatus>> subscribe_logs(Request<pb::SubscribeLogsRequest> request) const;

  /// The value sent as "authorization" ("Bearer " and the key), if any.
  const std::optional<std::string>& authorization() const;

 private:
  friend Result<CommanderClient> connect_commander(const config::ResolvedConfig&,
                                                   std::optional<std::chrono::nanoseconds>, StreamTimeout);
  // The calls copy the shared state first, so an awaitable outlives the client it came from.
  template <class Resp, class Req>
  static asio::awaitable<CallResult<Resp>> unary(std::shared_ptr<const internal::ChannelState> state,
                                                 std::string_view method, Request<Req> request);
  static asio::awaitable<Result<LogStream, rpc::RpcStatus>> open_logs(
      std::shared_ptr<const internal::ChannelState> state, Request<pb::SubscribeLogsRequest> request);

  std::shared_ptr<const internal::ChannelState> state_;
};

/// Builds the client for the configured API endpoint. Nothing connects here;
/// connection errors surface on the first call. `timeout` applies to every
/// call (absent: none), to the event stream as `streams` says. Fails only for an endpoint without a host or a client
/// identification text that is no valid header value. An API key with a
/// control character is logged ("API key missing or not ASCII") and the calls
/// go without authorization.
Result<CommanderClient> connect_commander(const config::ResolvedConfig& config,
                                          std::optional<std::chrono::nanoseconds> timeout,
                                          StreamTimeout streams = StreamTimeout::WholeCall);

/// The "authorization" value for a key: "Bearer " and the key, unless the key
/// is absent or holds a control character (tab and bytes above 0x7F are fine).
std::optional<std::string> authorization_value(const std::optional<std::string>& api_key);

/// Decodes one reply of type M; a failure is status Internal with the text
/// users see ("failed to decode Protobuf message: ...").
template <class M>
Result<M, rpc::RpcStatus> decode_reply(std::string_view bytes) {
  if (auto failure = rpc::check_wire(*M::descriptor(), bytes)) {
    return rpc::RpcStatus{rpc::StatusCode::Internal, std::move(*failure)};
  }
  M message;
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return rpc::RpcStatus{rpc::StatusCode::Internal, std::string(rpc::kDecodeFailurePrefix) + "invalid message"};
  }
  return message;
}

}  // namespace corvane::commander
