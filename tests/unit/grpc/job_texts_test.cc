// Outcome texts, cancel replies, user log conversion, display texts and the
// diagnostic form of events.
#include <gtest/gtest.h>

#include "grpc/event_text.h"
#include "grpc/job_display.h"
#include "grpc/job_info.h"
#include "grpc/job_log.h"
#include "grpc/outcome.h"

namespace corvane::commander {
namespace {

TEST(JobOutcome, EachOutcomeHasItsText) {
  struct Case {
    const char* name;
    std::function<void(pb::JobCompleteEvent&)> fill;
    std::string text;  // empty: success
  };
  std::vector<Case> cases = {
      {"success", [](auto& e) { e.mutable_success()->set_msg("done"); }, ""},
      {"user error",
       [](auto& e) {
         e.mutable_failure()->set_error_message("boom");
         e.mutable_failure()->set_error_code(pb::JOB_ERROR_CODE_RUNTIME_TASK_USER_ERROR);
       },
       "job failed: boom (RuntimeTaskUserError)"},
      {"internal error code", [](auto& e) { e.mutable_failure()->set_error_code(pb::JOB_ERROR_CODE_RUNTIME_INTERNAL_ERROR); },
       "job failed:  (RuntimeInternalError)"},
      {"unlisted code",
       [](auto& e) {
         e.mutable_failure()->set_error_message("boom");
         e.mutable_failure()->set_error_code(static_cast<pb::JobErrorCode>(7));
       },
       "job failed: boom (Unspecified)"},
      {"cancelled", [](auto& e) { e.mutable_cancellation()->set_reason("user"); }, "job cancelled"},
      {"timeout", [](auto& e) { e.mutable_timeout()->set_msg("slow"); }, "job hit server timeout"},
      {"rejected", [](auto& e) { e.mutable_rejected()->set_reason("quota"); }, "job rejected: quota"},
      {"rejected without reason", [](auto& e) { e.mutable_rejected(); }, "job rejected: "},
      {"heartbeat", [](auto& e) { e.mutable_heartbeat_failure(); }, "internal server error"},
      {"no outcome", [](auto& e) { e.set_job_id("j"); }, "empty outcome"},
  };
  for (const auto& c : cases) {
    pb::JobCompleteEvent event;
    c.fill(event);
    auto r = map_job_stream_item(event);
    if (c.text.empty()) {
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_EQ(*r, "done");
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().to_string(), c.text) << c.name;
    }
  }
}

TEST(CancelJob, JudgesTheReply) {
  auto reply = [](int status, std::string msg) {
    pb::CancelJobResponse m;
    m.set_status(status);
    m.set_message(std::move(msg));
    return CallResult<pb::CancelJobResponse>(Response<pb::CancelJobResponse>{m, {}});
  };
  EXPECT_TRUE(judge_cancel_reply(reply(1, "gone")).ok());
  EXPECT_EQ(judge_cancel_reply(reply(2, "")).error().to_string(), "failed to cancel job: ");
  EXPECT_EQ(judge_cancel_reply(reply(0, "what")).error().to_string(), "unexpected cancel status: what");
  EXPECT_EQ(judge_cancel_reply(reply(-3, "neg")).error().to_string(), "unexpected cancel status: neg");
  CallResult<pb::CancelJobResponse> missing(rpc::RpcStatus{rpc::StatusCode::Internal, "Missing response message."});
  EXPECT_EQ(judge_cancel_reply(missing).error().to_string(),
            "transport error: status: Internal, message: \"Missing response message.\"");
  // Front ends that word a status their own way get the status and the
  // service's text back unworded.
  auto transport = judge_cancel_reply(missing).error();
  ASSERT_NE(transport.status(), nullptr);
  EXPECT_EQ(transport.status()->code, rpc::StatusCode::Internal);
  EXPECT_EQ(transport.status()->message, "Missing response message.");
  EXPECT_EQ(judge_cancel_reply(reply(2, "busy")).error().reported(), "busy");
  EXPECT_EQ(judge_cancel_reply(reply(2, "busy")).error().status(), nullptr);
}

TEST(UserLog, ValidatesTypeStreamThenLevel) {
  struct Case {
    int type, stream, level;
    std::string error;  // empty: converts
    JobLogStream want_stream = JobLogStream::Stdout;
    JobLogLevel want_level = JobLogLevel::Error;
  };
  std::vector<Case> cases = {
      {1, 1, 4, "not a user log"},
      {0, 1, 4, "not a user log"},
      {2, 0, 0, "invalid OutputStream: UNSPECIFIED"},
      {2, 3, 4, "invalid OutputStream: 3"},
      {2, -5, 4, "invalid OutputStream: -5"},
      {2, 2, 6, "invalid LogLevel: 6"},
      {2, 2, 0, "invalid LogLevel: UNSPECIFIED"},
      {2, 1, -1, "invalid LogLevel: -1"},
      {2, 1, 1, "", JobLogStream::Stdout, JobLogLevel::Error},
      {2, 1, 2, "", JobLogStream::Stdout, JobLogLevel::Warn},
      {2, 1, 3, "", JobLogStream::Stdout, JobLogLevel::Debug},
      {2, 1, 4, "", JobLogStream::Stdout, JobLogLevel::Info},
      {2, 2, 5, "", JobLogStream::Stderr, JobLogLevel::Trace},
  };
  for (const auto& c : cases) {
    pb::RuntimeLogEvent e;
    e.set_type(static_cast<pb::LogType>(c.type));
    e.set_output_stream(static_cast<pb::OutputStream>(c.stream));
    e.set_level(static_cast<pb::LogLevel>(c.level));
    e.set_msg("line one\nline two");
    auto r = user_log_from_event(e);
    std::string where = std::to_string(c.type) + "/" + std::to_string(c.stream) + "/" + std::to_string(c.level);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << where;
      EXPECT_EQ(r.error(), c.error) << where;
    } else {
      ASSERT_TRUE(r.ok()) << where;
      EXPECT_EQ(r->stream, c.want_stream) << where;
      EXPECT_EQ(r->level, c.want_level) << where;
      EXPECT_EQ(r->message, "line one\nline two");
    }
  }
}

TEST(JobDisplay, KindAndStateTexts) {
  using api::JobKind;
  using api::JobState;
  // Tables and the Python module differ only for the unspecified kind.
  EXPECT_EQ(api::display_text(JobKind::Unspecified), "Unknown");
  EXPECT_EQ(api::name_of(JobKind::Unspecified), "Unspecified");
  EXPECT_EQ(api::display_text(JobKind::TablePlanCreateApply), "TablePlanCreateApply");
  EXPECT_EQ(api::name_of(JobKind::TableImport), "TableImport");
  EXPECT_EQ(api::name_of(JobKind::ExternalTableCreate), "ExternalTableCreate");
  EXPECT_EQ(job_state_text(JobState::NotStarted), "Not Started");
  EXPECT_EQ(job_state_text(JobState::Fail), "Fail");
  EXPECT_EQ(job_state_text(JobState::Other), "Other");
  EXPECT_EQ(job_state_text(static_cast<JobState>(200)), "Other");
}

TEST(JobFromInfo, TakesTextsAndJudgesNumbersAndTimes) {
  pb::JobInfo info;
  info.set_id("j1");
  info.set_human_readable_status("running fine");
  info.set_kind("query");
  info.set_user("ada");
  info.set_runner("r-1");
  info.set_status(static_cast<pb::JobState>(9));
  info.set_kind_type(pb::JOB_KIND_TABLE_IMPORT);
  info.mutable_created_at()->set_seconds(0);
  info.mutable_started_at()->set_seconds(59);
  info.mutable_started_at()->set_nanos(1'500'000'000);  // a leap second, on the 59th second
  info.mutable_finished_at()->set_seconds(30);
  info.mutable_finished_at()->set_nanos(1'000'000'000);  // not on a 59th second: invalid
  auto job = job_from_info(info);
  EXPECT_EQ(job.id, "j1");
  EXPECT_EQ(job.human_readable_status, "running fine");
  EXPECT_EQ(job.user, "ada");
  EXPECT_EQ(job.runner, "r-1");
  EXPECT_EQ(job.status, api::JobState::Unspecified);
  EXPECT_EQ(job.kind, api::JobKind::TableImport);
  EXPECT_FALSE(job.error_message.has_value());
  ASSERT_TRUE(job.created_at.has_value());
  EXPECT_EQ(job.created_at->to_rfc3339().substr(0, 19), "1970-01-01T00:00:00");
  EXPECT_TRUE(job.started_at.has_value());
  EXPECT_FALSE(job.finished_at.has_value());

  pb::JobInfo other;
  other.set_error_message("");
  other.set_kind_type(static_cast<pb::JobKind>(9));
  other.set_status(pb::JOB_STATE_FAIL);
  auto second = job_from_info(other);
  EXPECT_EQ(second.error_message, std::optional<std::string>(""));
  EXPECT_EQ(second.kind, api::JobKind::Unspecified);
  EXPECT_EQ(second.status, api::JobState::Fail);
  EXPECT_FALSE(second.created_at.has_value());
}

TEST(DiagnosticText, NamesFieldsAndNeverShowsTheFlightToken) {
  pb::RunnerEvent event;
  auto* flight = event.mutable_flight_server_start();
  flight->set_endpoint("flight.example:443");
  flight->set_num_rows(3);
  flight->set_connection_method(pb::CONNECTION_METHOD_PRIVATE_LINK);
  flight->set_magic_token("s3cr3t-token");
  std::string text = diagnostic_text(event);
  EXPECT_EQ(text.find("s3cr3t-token"), std::string::npos) << text;
  EXPECT_NE(text.find("magic_token: \"<redacted>\""), std::string::npos) << text;
  EXPECT_NE(text.find("RunnerEvent { event: Some(FlightServerStart(FlightServerStartEvent { endpoint: \"flight.example:443\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("connection_method: PrivateLink"), std::string::npos) << text;

  pb::RuntimeLogEvent log;
  log.set_type(pb::LOG_TYPE_USER);
  log.set_level(static_cast<pb::LogLevel>(9));
  text = diagnostic_text(log);
  EXPECT_NE(text.find("level: 9"), std::string::npos) << text;
  EXPECT_NE(text.find("r#type: User"), std::string::npos) << text;
  EXPECT_NE(text.find("task_metadata: None"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane::commander
