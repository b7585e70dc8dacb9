/*
 * Checks how reply bodies become records, pages, references or table metadata, and which errors
 * and log events come out when they do not. parse_api_response() goes by the shape of the envelope
 * around the data and not by the status code. parse_load_table_result() reads an unwrapped body,
 * so there the status decides how the body is read. Details of an unreadable body go to the log,
 * while the returned error carries just the status, so the tests capture the log as well.
 */
#include "api/response.h"

#include <gtest/gtest.h>

#include "api/iceberg_fixtures.h"
#include "common/log.h"

namespace corvane::api {
namespace {

// The one event a parser logged, as "level target: message".
std::vector<std::string> logged(const log::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events())
    out.push_back(std::string(log::level_name(e.level)) + " " + e.target + ": " + e.message);
  return out;
}

TEST(ParseApiResponse, DecodesTheRecordWhateverTheStatus) {
  log::ScopedCapture capture;
  auto r = parse_api_response<Branch>(404, R"({"data": {"name": "main", "hash": "abc"}, "metadata": {}})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (Branch{"main", "abc"}));
  EXPECT_TRUE(capture.events().empty());
}

TEST(ParseApiResponse, ErrorEnvelopeOnSuccessStatusIsStillAFailure) {
  log::ScopedCapture capture;
  auto r = parse_api_response<Tag>(200, R"({"error": {"type": "TAG_EXISTS", "message": "exists",
      "context": {"tag_name": "v1", "ref": {"type": "TAG", "name": "v1", "hash": "h"}}}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status(), 200);
  EXPECT_TRUE(r.error().is(ApiErrorKind::Variant::TagExists));
  EXPECT_EQ(r.error().to_string(), "TAG_EXISTS: exists");
  EXPECT_TRUE(capture.events().empty());
}

TEST(ParseApiResponse, UnreadableBodiesAreInvalidResponsesAfterOneErrorEvent) {
  struct Case {
    uint16_t status;
    const char* body;
    const char* display;
    const char* event_prefix;
  };
  // Reading has two stages with their own log prefixes. Empty, malformed or trailing text and
  // {"data": {}} without metadata fail at the envelope; a null or incomplete data member fails
  // later, while the record is decoded. Where the expected prefix stops at the colon, the rest of
  // the text is not checked.
  const Case cases[] = {
      {204, "", "Invalid response (204 No Content)", "error corvane::api: Failed to parse API response: "},
      {200, "not json", "Invalid response (200 OK)", "error corvane::api: Failed to parse API response: "},
      {502, R"({"data": {}})", "Invalid response (502 Bad Gateway)",
       "error corvane::api: Failed to parse API response: data did not match any variant of untagged enum "
       "RawApiResponse"},
      {299, R"({"data": 1, "metadata": {}} [])", "Invalid response (299 <unknown status code>)",
       "error corvane::api: Failed to parse API response: "},
      {200, R"({"data": null, "metadata": {}})", "Invalid response (200 OK)",
       "error corvane::api: Failed to parse API response data: invalid type: null, expected struct Branch"},
      {200, R"({"data": {"name": "main"}, "metadata": {}})", "Invalid response (200 OK)",
       "error corvane::api: Failed to parse API response data: missing field `hash`"},
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    auto r = parse_api_response<Branch>(c.status, c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().to_string(), c.display) << c.body;
    auto events = logged(capture);
    ASSERT_EQ(events.size(), 1u) << c.body;
    EXPECT_TRUE(events[0].starts_with(c.event_prefix)) << events[0];
  }
}

TEST(ParseApiPage, DecodesRecordsAndCarriesTheToken) {
  auto r = parse_api_page<Namespace>(200, R"({"data": [{"name": "a"}, {"name": "b"}],
      "metadata": {"pagination_token": ""}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->records, (std::vector<Namespace>{{"a"}, {"b"}}));
  EXPECT_EQ(r->pagination_token, "");  // an empty token is still a token

  auto last = parse_api_page<Namespace>(200, R"({"data": [], "metadata": {}})");
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->pagination_token);
}

TEST(ParseApiPage, OneBadRecordFailsThePageWithItsIndex) {
  struct Case {
    const char* body;
    const char* event;
  };
  // No partial page is returned: entry 1 fails the page although entry 0 is good. The log target
  // ends in paginate, unlike that of single records.
  const Case cases[] = {
      {R"({"data": [{"name": "a"}, {"nam": "b"}], "metadata": {}})",
       "error corvane::api::paginate: Failed to parse API response data: [1]: missing field `name`"},
      {R"({"data": {"name": "a"}, "metadata": {}})",
       "error corvane::api::paginate: Failed to parse API response data: invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the events of earlier cases out of the comparison.
    log::ScopedCapture capture;
    auto r = parse_api_page<Namespace>(200, c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().debug_string(), "InvalidResponse(200)");
    EXPECT_EQ(logged(capture), std::vector<std::string>{c.event});
  }
}

TEST(ParseRefResponse, ReturnsTheEnvelopesReference) {
  log::ScopedCapture capture;
  auto r = parse_ref_response(200, R"({"data": {"ignored": true}, "metadata": {},
      "ref": {"type": "BRANCH", "name": "main", "hash": "abc"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, CatalogRef::branch("main", "abc"));

  // A null reference and an absent one are treated alike. The envelope itself is readable in both
  // bodies, so there is no parsing failure to log.
  for (const char* body : {R"({"data": 1, "metadata": {}, "ref": null})", R"({"data": 1, "metadata": {}})"}) {
    auto missing = parse_ref_response(200, body);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().debug_string(), "InvalidResponse(200)");
  }
  EXPECT_TRUE(capture.events().empty());  // a missing reference is not logged
}

TEST(ParseLoadTableResult, SuccessBodyIsTheResultItself) {
  std::string metadata = testing::kIcebergMetadataV2;
  // The uppercase id shows that reading normalises it to lowercase. The fixture must contain this
  // exact lowercase id, because replace() throws when find() returns npos.
  metadata.replace(metadata.find("9c12d441-03fe-4693-9a96-a0705ddf69c1"), 36, "9C12D441-03FE-4693-9A96-A0705DDF69C1");
  auto r = parse_load_table_result(201, R"({"metadata-location": "s3://b/m.json", "metadata": )" + metadata + "}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->metadata.table_uuid.to_string(), "9c12d441-03fe-4693-9a96-a0705ddf69c1");
  // An absent config reads as an empty map, but absent credentials stay distinguishable from an
  // empty list.
  EXPECT_TRUE(r->config.empty());
  EXPECT_FALSE(r->storage_credentials);
}

TEST(ParseLoadTableResult, Failures) {
  struct Case {
    uint16_t status;
    const char* body;
    const char* display;
    size_t events;
  };
  // With status 200 the body has to be a table result: missing metadata, a malformed UUID or a
  // credential with just a prefix gives an invalid response and one event. With an error status
  // the body is tried as an error envelope, as in the 409 case; the empty body and the data
  // envelope instead become unknown errors with the status text, and nothing is logged.
  const Case cases[] = {
      {200, R"({"config": {}})", "Invalid response (200 OK)", 1},
      {200, R"({"metadata": {"format-version": 2, "table-uuid": "x", "location": "l"}})", "Invalid response (200 OK)",
       1},
      {200,
       R"({"metadata": {"format-version": 2, "table-uuid": "9c12d441-03fe-4693-9a96-a0705ddf69c1", "location": "l"},
          "storage-credentials": [{"prefix": "s3://"}]})",
       "Invalid response (200 OK)", 1},
      {500, "", "Unknown error (500): 500 Internal Server Error", 0},
      {404, R"({"data": 1, "metadata": {}})", "Unknown error (404): 404 Not Found", 0},
      {409, R"({"error": {"type": "TABLE_EXISTS", "message": "m", "context": {"table_name": "t",
          "ref": {"type": "BRANCH", "name": "main", "hash": "h"}}}})",
       "TABLE_EXISTS: m", 0},
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    auto r = parse_load_table_result(c.status, c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().to_string(), c.display) << c.body;
    EXPECT_EQ(capture.events().size(), c.events) << c.body;
    for (const auto& e : capture.events()) {
      EXPECT_EQ(e.target, "corvane::api::iceberg");
      EXPECT_TRUE(e.message.starts_with("Failed to parse iceberg response: ")) << e.message;
    }
  }
}

}  // namespace
}  // namespace corvane::api
