// The JSON written for `--output json` and for the Iceberg registration,
// and the wording helpers shared by every decoding failure.
#include <gtest/gtest.h>

#include <string>

#include "api/iceberg.h"
#include "api/job.h"
#include "api/json_text.h"

namespace corvane::api {
namespace {

TEST(JobWriter, WritesEveryKeyWithNamesNotDisplayTexts) {
  Job job;
  job.id = "j1";
  job.status = JobState::NotStarted;
  job.human_readable_status = "queued";
  job.kind = JobKind::Unspecified;
  job.user = "ann";
  job.created_at = Instant::from_unix_millis(1700000000123);
  job.runner = "r";
  job.error_message = "bad \"thing\"\nhappened";
  EXPECT_EQ(to_json(job),
            R"({"id":"j1","status":"NotStarted","human_readable_status":"queued","kind":"Unspecified","user":"ann",)"
            R"("created_at":"2023-11-14T22:13:20.123Z","started_at":null,"finished_at":null,"runner":"r",)"
            R"("error_message":"bad \"thing\"\nhappened"})");

  std::string list;
  write_json(list, std::vector<Job>{});
  EXPECT_EQ(list, "[]");
  write_json(list = "", std::vector<Job>{Job{}, Job{}});
  EXPECT_EQ(list.front(), '[');
  EXPECT_NE(list.find("},{"), std::string::npos);
}

TEST(JobWriter, NamesAndDisplayTextsDifferOnlyForTwoValues) {
  EXPECT_EQ(display_text(JobKind::Unspecified), "Unknown");
  EXPECT_EQ(name_of(JobKind::Unspecified), "Unspecified");
  EXPECT_EQ(display_text(JobState::NotStarted), "Not Started");
  EXPECT_EQ(name_of(JobState::NotStarted), "NotStarted");
  for (auto kind : {JobKind::Run, JobKind::TablePlanCreateApply, JobKind::ExternalTableCreate})
    EXPECT_EQ(display_text(kind), name_of(kind));
  for (auto state : {JobState::Unspecified, JobState::Running, JobState::Other})
    EXPECT_EQ(display_text(state), name_of(state));
  EXPECT_EQ(name_of(static_cast<JobKind>(200)), "Unspecified");  // never reads past the table
}

TEST(RegisterTableRequest, WritesAllThreeKeysInOrder) {
  struct Case {
    RegisterTableRequest request;
    const char* body;
  };
  const Case cases[] = {
      {{"events", "s3://bucket/metadata.json", std::nullopt},
       R"({"name":"events","metadata-location":"s3://bucket/metadata.json","overwrite":null})"},
      {{"a\"b\\c", "", true}, R"({"name":"a\"b\\c","metadata-location":"","overwrite":true})"},
      {{"", "ü\x1f", false}, "{\"name\":\"\",\"metadata-location\":\"ü\\u001f\",\"overwrite\":false}"},
  };
  for (const auto& c : cases) {
    std::string out;
    serialize_register_table_request(out, c.request);
    EXPECT_EQ(out, c.body);
  }
}

TEST(JsonText, WordingHelpers) {
  EXPECT_EQ(format_float(1.5), "1.5");
  EXPECT_EQ(format_float(1e20), "1e20");
  EXPECT_EQ(format_float(5.0), "5.0");
  EXPECT_EQ(format_float(-0.0), "-0.0");
  EXPECT_EQ(format_float(1.5e-7), "1.5e-7");
  EXPECT_EQ(quote_debug("a\"b\\c\n\x01"), R"("a\"b\\c\n\u{1}")");
  std::string out;
  write_json_string(out, "\b\t\n\f\r\x1f\x7f/é");
  EXPECT_EQ(out, "\"\\b\\t\\n\\f\\r\\u001f\x7f/é\"");
}

}  // namespace
}  // namespace corvane::api
