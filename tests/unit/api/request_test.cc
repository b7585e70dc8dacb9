/*
 * Checks how an API request is assembled: percent-encoding of paths and queries, the JSON body,
 * and the headers and address put on it. format_path() and QueryString produce encoded text,
 * start_request() joins a path to the endpoint's origin and adds identification and key, and
 * PreparedRequest takes further headers and a body. Bad path segments, header values and endpoints
 * fail with one common error code.
 */
#include "api/request.h"

#include <gtest/gtest.h>

#include "common/log.h"

namespace corvane::api {
namespace {

// The endpoint carries a base path and a query that must not show up in built requests, which take
// just its scheme, host and port.
config::ResolvedConfig settings(std::optional<std::string> key = "secret-key") {
  config::ResolvedConfig c;
  c.api_key = std::move(key);
  c.api_endpoint = config::Uri{"https", "api.example.test", 8443, "/base/path", "x=1"};
  c.client_version = "corvane-cli/0.2.0 (HEAD:c0847f2, release, windows/aarch64)";
  return c;
}

TEST(Encoding, PathSegmentsAndQueryValues) {
  struct Case {
    std::string_view input, segment, query;
  };
  // A slash is encoded in both forms, so a branch name like release/1.0 stays one segment. A space
  // becomes %20 in a path but + in a query, so a query must encode a literal + as %2B while a path
  // may keep it. Bytes are encoded one at a time, so é becomes %C3%A9. The control-byte case gives
  // its length because its leading zero byte would otherwise end the text.
  const Case cases[] = {
      {"release/1.0", "release%2F1.0", "release%2F1.0"},
      {"main@0a1b2c", "main@0a1b2c", "main%400a1b2c"},
      {"my branch", "my%20branch", "my+branch"},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},
      {"a+b&c=d", "a+b&c=d", "a%2Bb%26c%3Dd"},
      {"q\"#%<>?`{}", "q%22%23%25%3C%3E%3F%60%7B%7D", "q%22%23%25%3C%3E%3F%60%7B%7D"},
      {"~-._:;,()[]\\^|", "~-._:;,()[]\\^|", "%7E-._%3A%3B%2C%28%29%5B%5D%5C%5E%7C"},
      {std::string_view("\x00\x1f\x7f", 3), "%00%1F%7F", "%00%1F%7F"},
      {"*", "*", "*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_path_segment(c.input), c.segment) << c.input;
    EXPECT_EQ(encode_query_value(c.input), c.query) << c.input;
  }
}

// Encoding cannot protect dot segments, because dots pass through unchanged; that is why they are
// refused while a slash is just encoded.
TEST(FormatPath, EncodesEachSegmentAndRefusesDotAndEmptySegments) {
  auto path = format_path("/catalog/v0/refs/{}/tables/{}", {"feature/x", "t 1"});
  ASSERT_TRUE(path) << path.error().full_text();
  EXPECT_EQ(*path, "/catalog/v0/refs/feature%2Fx/tables/t%201");

  // Dot segments would be resolved by servers and proxies into another path.
  for (std::string_view bad : {"", ".", ".."}) {
    auto r = format_path("/catalog/v0/branches/{}/tables/{}", {"main", bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code(), kRequestBuildErrorCode);
    EXPECT_EQ(r.error().message(), "error building request");
  }
  // Only whole segments are refused; dots inside a name are ordinary.
  EXPECT_EQ(*format_path("/x/{}", {"..."}), "/x/...");
  EXPECT_EQ(*format_path("/x/{}", {".hidden"}), "/x/.hidden");
}

TEST(QueryString, AlwaysStartsWithQuestionMarkAndSkipsAbsentValues) {
  EXPECT_EQ(QueryString().text(), "?");
  QueryString q;
  // An absent value drops the whole parameter, but zero is a value and is sent as max_records=0,
  // which is what the paginator asks for with a limit of zero.
  q.add("filter_by_name", std::optional<std::string>("my ns"))
      .add("pagination_token", std::optional<std::string>(""))
      .add("absent", std::optional<std::string>())
      .add("max_records", std::optional<uint64_t>(0));
  EXPECT_EQ(q.text(), "?filter_by_name=my+ns&pagination_token=&max_records=0");
}

TEST(JsonBodyWriter, KeepsKeyOrderOmitsAbsentValuesAndEscapes) {
  EXPECT_EQ(JsonBodyWriter().optional_string("commit_body", std::nullopt).string_map("p", {}).finish(),
            "{}");
  std::string body = JsonBodyWriter()
                         .string("name", "a\"b\\c\b\t\n\f\r\x01\x1f/\xC3\xA9")
                         .optional_string("commit_body", std::string("body"))
                         .boolean("replace", false)
                         .string_map("commit_properties", {{"b", "2"}, {"a", "1"}})
                         .finish();
  EXPECT_EQ(body,
            "{\"name\":\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f/\xC3\xA9\","
            "\"commit_body\":\"body\",\"replace\":false,"
            "\"commit_properties\":{\"a\":\"1\",\"b\":\"2\"}}");
}

TEST(StartRequest, UsesEndpointOriginAndSetsIdentificationAndKey) {
  auto r = start_request(HttpMethod::Delete, "/catalog/v0/tags/v1", settings());
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->uri(), "https://api.example.test:8443/catalog/v0/tags/v1");
  ASSERT_EQ(r->headers().size(), 2u);
  EXPECT_EQ(r->headers()[0].name, "user-agent");
  EXPECT_EQ(r->headers()[0].value, "corvane-cli/0.2.0 (HEAD:c0847f2, release, windows/aarch64)");
  EXPECT_EQ(r->headers()[1].name, "authorization");
  EXPECT_EQ(r->headers()[1].value, "Bearer secret-key");
  EXPECT_TRUE(r->body().empty());
  EXPECT_EQ(r->header("Content-Type"), nullptr);
}

TEST(StartRequest, EmptyKeyStillSendsBearer) {
  auto r = start_request(HttpMethod::Get, "/x", settings(""));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->header("authorization"), "Bearer ");
}

TEST(StartRequest, MissingKeyWarnsAndLeavesAuthorizationOut) {
  // The capture must exist before the call to catch the warning. A missing key does not stop the
  // request from being built.
  log::ScopedCapture capture;
  auto r = start_request(HttpMethod::Get, "/x", settings(std::nullopt));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("authorization"), nullptr);
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, "corvane::api");
  EXPECT_EQ(events[0].message, "no API key provided");
}

TEST(StartRequest, RefusesControlBytesInHeaderValuesWithoutShowingThem) {
  struct Case {
    std::optional<std::string> key;
    std::string client;
    std::string header;
  };
  // A line break in a value would end the header and start a new one. The error names the header
  // but not its value, so the key stays out of the message. The third key passes its length so
  // that the zero byte is kept.
  const Case cases[] = {
      {"key\nx-injected: 1", "corvane-cli/0.2.0", "authorization"},
      {"key\r", "corvane-cli/0.2.0", "authorization"},
      {std::string("key\0", 4), "corvane-cli/0.2.0", "authorization"},
      {"key\x7f", "corvane-cli/0.2.0", "authorization"},
      {"key", "corvane-cli\r\nx-injected: 1", "user-agent"},
  };
  for (const auto& c : cases) {
    auto s = settings(c.key);
    s.client_version = c.client;
    auto r = start_request(HttpMethod::Get, "/x", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), kRequestBuildErrorCode);
    EXPECT_EQ(r.error().full_text(), "error building request: invalid value for header \"" + c.header + "\"");
  }
  // Tab and bytes from 0x80 upward pass.
  EXPECT_TRUE(start_request(HttpMethod::Get, "/x", settings("a\tb\xC3\xA9")));
}

TEST(StartRequest, EndpointWithoutSchemeFailsToBuild) {
  auto s = settings();
  s.api_endpoint = config::Uri{"", "api.example.test", 8080, "", std::nullopt};
  auto r = start_request(HttpMethod::Get, "/x", s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), kRequestBuildErrorCode);
}

TEST(PreparedRequest, SetHeaderReplacesByNameAndRefusesBadInput) {
  PreparedRequest r(HttpMethod::Get, "http://h/x");
  ASSERT_TRUE(r.set_header("traceparent", "00-a-b-01"));
  // Names compare without regard to case, so this replaces the earlier value instead of adding a
  // second header.
  ASSERT_TRUE(r.set_header("TraceParent", "00-c-d-01"));
  ASSERT_EQ(r.headers().size(), 1u);
  EXPECT_EQ(r.headers()[0].value, "00-c-d-01");
  // Refused headers must leave the list as it was, which the final count of one confirms.
  EXPECT_FALSE(r.set_header("x-a", "1\r\nx-b: 2"));
  EXPECT_FALSE(r.set_header("x-a\r\nx-b", "2"));
  EXPECT_FALSE(r.set_header("", "2"));
  EXPECT_EQ(r.headers().size(), 1u);
}

TEST(PreparedRequest, JsonBodyAddsContentTypeAndLength) {
  PreparedRequest r(HttpMethod::Delete, "http://h/x");
  r.set_json_body("{}");
  EXPECT_EQ(*r.header("content-type"), "application/json");
  EXPECT_EQ(*r.header("content-length"), "2");
  EXPECT_EQ(r.body(), "{}");
}

}  // namespace
}  // namespace corvane::api
