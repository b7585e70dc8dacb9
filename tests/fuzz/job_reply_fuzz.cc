// Feeds arbitrary bytes to the reply decoder of every job-service call and
// of the log stream, then hands whatever decodes to the code that reads it:
// the job records of a listing, the user log lines and completion outcomes of
// runner events, the cancel verdict and the diagnostic text of each message.
// Nothing may crash or throw; a refused reply names the decode failure, and
// every text written for users or logs is valid to write.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/job.h"
#include "grpc/commander.h"
#include "grpc/event_text.h"
#include "grpc/job_display.h"
#include "grpc/job_info.h"
#include "grpc/job_log.h"
#include "grpc/outcome.h"

namespace {

using namespace corvane::commander;

void require(bool condition) {
  if (!condition) std::abort();
}

void read_event(const pb::RunnerEvent& event) {
  require(!diagnostic_text(event).empty());
  if (event.has_runtime_user_log()) {
    auto line = user_log_from_event(event.runtime_user_log());
    require(line.has_value() || !line.error().empty());
  }
  if (event.has_job_completion()) {
    auto outcome = map_job_stream_item(event.job_completion());
    if (!outcome) require(!outcome.error().to_string().empty());
  }
}

void read_reply(const pb::GetJobsResponse& reply) {
  for (const auto& info : reply.jobs()) {
    const corvane::api::Job job = job_from_info(info);
    std::string json;
    corvane::api::write_json(json, job);
    require(nlohmann::json::accept(json));
    require(!corvane::api::display_text(job.kind).empty() && !job_state_text(job.status).empty());
  }
}

void read_reply(const pb::GetLogsResponse& reply) {
  for (const auto& event : reply.events()) read_event(event);
}

void read_reply(const pb::GetJobContextResponse& reply) {
  for (const auto& context : reply.job_contexts())
    for (const auto& event : context.job_events()) read_event(event);
}

void read_reply(const pb::SubscribeLogsResponse& reply) { read_event(reply.runner_event()); }

void read_reply(const pb::CancelJobResponse& reply) {
  auto verdict = judge_cancel_reply(CallResult<pb::CancelJobResponse>(Response<pb::CancelJobResponse>{reply, {}}));
  if (!verdict) require(!verdict.error().to_string().empty());
}

// The other replies are read field by field where they are used.
void read_reply(const google::protobuf::Message&) {}

template <class M>
void decode(std::string_view bytes) {
  auto reply = decode_reply<M>(bytes);
  if (!reply) {
    require(reply.error().message.rfind(corvane::rpc::kDecodeFailurePrefix, 0) == 0);
    return;
  }
  require(!diagnostic_text(*reply).empty());
  read_reply(*reply);
}

// The replies of every call, and the items of the log stream.
template <class... M>
void decode_each(std::string_view bytes) {
  (decode<M>(bytes), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    decode_each<pb::GetJobsResponse, pb::GetLogsResponse, pb::GetJobContextResponse, pb::TableCreatePlanResponse,
                pb::TableCreatePlanApplyResponse, pb::TableDataImportResponse, pb::ExternalTableCreateResponse,
                pb::CodeSnapshotRunResponse, pb::QueryRunResponse, pb::CancelJobResponse,
                pb::GetCorvaneInfoResponse, pb::SubscribeLogsResponse>(bytes);
  } catch (...) {
    std::abort();  // an exception escaped a decoder or a reader
  }
  return 0;
}
