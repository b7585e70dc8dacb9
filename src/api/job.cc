#include "api/job.h"

#include <array>

#include "api/json_text.h"

namespace corvane::api {
namespace {

constexpr std::array<std::string_view, 9> kKindNames = {
    "Unspecified",     "Run",         "Query",      "ImportPlanCreate", "ImportPlanApply",
    "TablePlanCreate", "TablePlanCreateApply", "TableImport", "ExternalTableCreate"};

constexpr std::array<std::string_view, 7> kStateNames = {"Unspecified", "NotStarted", "Running", "Complete",
                                                         "Abort",       "Fail",       "Other"};

void write_optional_instant(std::string& out, const std::optional<Instant>& instant) {
  if (instant)
    write_json_string(out, instant->to_rfc3339());
  else
    out += "null";
}

}  // namespace

// A value outside the enum (a cast from an unchecked number) reads as unspecified.
std::string_view name_of(JobKind kind) {
  const auto i = static_cast<size_t>(kind);
  return i < kKindNames.size() ? kKindNames[i] : kKindNames[0];
}

std::string_view name_of(JobState state) {
  const auto i = static_cast<size_t>(state);
  return i < kStateNames.size() ? kStateNames[i] : kStateNames[0];
}

std::string_view display_text(JobKind kind) {
  return kind == JobKind::Unspecified ? std::string_view("Unknown") : name_of(kind);
}

std::string_view display_text(JobState state) {
  return state == JobState::NotStarted ? std::string_view("Not Started") : name_of(state);
}

void write_json(std::string& out, const Job& job) {
  out += "{\"id\":";
  write_json_string(out, job.id);
  out += ",\"status\":";
  write_json_string(out, name_of(job.status));
  out += ",\"human_readable_status\":";
  write_json_string(out, job.human_readable_status);
  out += ",\"kind\":";
  write_json_string(out, name_of(job.kind));
  out += ",\"user\":";
  write_json_string(out, job.user);
  out += ",\"created_at\":";
  write_optional_instant(out, job.created_at);
  out += ",\"started_at\":";
  write_optional_instant(out, job.started_at);
  out += ",\"finished_at\":";
  write_optional_instant(out, job.finished_at);
  out += ",\"runner\":";
  write_json_string(out, job.runner);
  out += ",\"error_message\":";
  if (job.error_message)
    write_json_string(out, *job.error_message);
  else
    out += "null";
  out += '}';
}

void write_json(std::string& out, const std::vector<Job>& jobs) {
  out += '[';
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (i > 0) out += ',';
    write_json(out, jobs[i]);
  }
  out += ']';
}

}  // namespace corvane::api
