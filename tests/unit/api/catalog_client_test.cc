// Catalog calls end to end against a local server: what goes out, and what
// every kind of reply (or no reply) turns into.
#include "api/catalog_client.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/iceberg_fixtures.h"
#include "api/local_http_server.h"
#include "common/log.h"

namespace corvane::api {
namespace {

using corvane::testing::LocalHttpServer;
using corvane::testing::ScriptedReply;

// The port is read from the server, so the settings fit that one server and need it to exist
// first. The key "k" and the client version come back in the tests as the headers "Bearer k" and
// "corvane-pysdk/0.2.0".
config::ResolvedConfig settings_for(const LocalHttpServer& server) {
  config::ResolvedConfig c;
  c.api_key = "k";
  c.api_endpoint = config::Uri{"http", "127.0.0.1", server.port(), "", std::nullopt};
  c.client_version = "corvane-pysdk/0.2.0";
  return c;
}

// Runs one call and renders its outcome as text: the value's JSON, or
// "error: " and the error's display text.
using Call = std::function<std::string(const CatalogClient&)>;

template <class T>
std::string outcome(const CatalogResult<T>& r) {
  if (!r) return "error: " + r.error().to_string();
  if constexpr (std::is_same_v<T, LoadTableResult>) {
    return "loaded " + r->metadata_location.value_or("<none>");
  } else {
    return to_json(*r);
  }
}

// One row: the call to make, the reply the server gives, and what must follow from both. Rows are
// filled by position, so a new field has to go into every row at the same place.
struct CallCase {
  const char* name;
  Call call;
  ScriptedReply reply;
  std::string method;
  // The target as the server received it, escapes and query included. A space is "%20" in a path
  // segment but "+" in the query, as in "tables/t?namespace=n+s".
  std::string target;
  std::string expected;
};

// The metadata is spliced in as raw JSON text and the outer object is closed by hand. This must
// stay above the table: both are initialized at run time in the order they stand here, and a row
// copies this string.
const std::string kLoadTable =
    std::string(R"({"metadata-location":"s3://b/m.json","metadata":)") + testing::kIcebergMetadataV2 + "}";

// For the catalog routes the shape of the body decides, not the status: a data envelope on 404 is
// a success and an error envelope on 200 is a failure. The status enters the text only when the
// body gives no known error, as in "Unknown error (418)" or "Invalid response (204 No Content)". A
// name with a slash stays one path segment, so "a/b" goes out as "a%2Fb".
const CallCase kCallCases[] = {
    {"get branch", [](auto& c) { return outcome(get_branch(c, "a b")); },
     ScriptedReply::json(200, R"({"data":{"name":"a b","hash":"h1"},"metadata":{}})"), "GET",
     "/catalog/v0/branches/a%20b", R"({"name":"a b","hash":"h1"})"},
    {"get tag", [](auto& c) { return outcome(get_tag(c, "v1/x y")); },
     ScriptedReply::json(200, R"({"data":{"name":"v1/x y","hash":"h1"},"metadata":{}})"), "GET",
     "/catalog/v0/tags/v1%2Fx%20y", R"({"name":"v1/x y","hash":"h1"})"},
    {"get namespace at a ref with a hash", [](auto& c) { return outcome(get_namespace(c, "a/b", "main@h1")); },
     ScriptedReply::json(200, R"({"data":{"name":"a/b"},"metadata":{}})"), "GET",
     "/catalog/v0/refs/main@h1/namespaces/a%2Fb", R"({"name":"a/b"})"},
    {"data envelope on 404 is still a success", [](auto& c) { return outcome(delete_tag(c, "v1")); },
     ScriptedReply::json(404, R"({"data":{"name":"v1","hash":"h"},"metadata":{"pagination_token":null}})"),
     "DELETE", "/catalog/v0/tags/v1", R"({"name":"v1","hash":"h"})"},
    {"error envelope on 200 is a failure", [](auto& c) { return outcome(create_tag(c, "v1", "main")); },
     ScriptedReply::json(200, R"({"error":{"type":"TAG_EXISTS","message":"tag v1 exists",)"
                              R"("context":{"tag_name":"v1","ref":{"type":"TAG","name":"v1","hash":"h"}}}})"),
     "POST", "/catalog/v0/tags", "error: TAG_EXISTS: tag v1 exists"},
    {"unknown error code", [](auto& c) { return outcome(rename_branch(c, "a", "b")); },
     ScriptedReply::json(418, R"({"error":{"type":"TEAPOT"}})"), "PATCH", "/catalog/v0/branches/a",
     "error: Unknown error (418): 418 I'm a teapot (TEAPOT)"},
    {"empty body", [](auto& c) { return outcome(delete_branch(c, "dev")); }, ScriptedReply::json(204, ""),
     "DELETE", "/catalog/v0/branches/dev", "error: Invalid response (204 No Content)"},
    {"HTML from a gateway", [](auto& c) { return outcome(get_branch(c, "main")); },
     ScriptedReply{ScriptedReply::Action::Reply, 502, {{"content-type", "text/html"}}, "<html>bad gateway</html>"},
     "GET", "/catalog/v0/branches/main", "error: Invalid response (502 Bad Gateway)"},
    {"delete table answers the new head",
     [](auto& c) { return outcome(delete_table(c, "t", "main", std::string("n s"), CommitOptions{})); },
     ScriptedReply::json(200, R"({"data":null,"metadata":{},"ref":{"type":"BRANCH","name":"main","hash":"h2"}})"),
     "DELETE", "/catalog/v0/branches/main/tables/t?namespace=n+s", R"({"type":"BRANCH","name":"main","hash":"h2"})"},
    {"merge without ref", [](auto& c) { return outcome(merge_branch(c, {"dev", "main", std::nullopt, {}})); },
     ScriptedReply::json(200, R"({"data":null,"metadata":{},"ref":null})"), "POST", "/catalog/v0/refs/dev/merge/main",
     "error: Invalid response (200 OK)"},
    {"revert", [](auto& c) { return outcome(revert_table(c, {"t", "v1", "main", true, {}})); },
     ScriptedReply::json(200, R"({"data":{},"metadata":{},"ref":{"type":"DETACHED","hash":"h3"}})"), "POST",
     "/catalog/v0/refs/v1/tables/t/revert/main", R"({"type":"DETACHED","hash":"h3"})"},
    {"create namespace", [](auto& c) { return outcome(create_namespace(c, "a/b", "main", CommitOptions{})); },
     ScriptedReply::json(200, R"({"data":{"name":"a/b"},"metadata":{}})"), "POST",
     "/catalog/v0/branches/main/namespaces", R"({"name":"a/b"})"},
    {"delete namespace", [](auto& c) { return outcome(delete_namespace(c, "a/b", "main", CommitOptions{})); },
     ScriptedReply::json(404, R"({"error":{"type":"NAMESPACE_NOT_FOUND","context":{"namespace_name":"a/b",)"
                              R"("input_ref":"main","ref":{"type":"BRANCH","name":"main","hash":"h"}}}})"),
     "DELETE", "/catalog/v0/branches/main/namespaces/a%2Fb", "error: NAMESPACE_NOT_FOUND"},
    {"register answers 201", [](auto& c) {
       // Branch and namespace are each escaped as one segment: "feature/x" becomes "feature%2Fx"
       // and "a b" becomes "a%20b". The reply is the bare table object, with no data envelope
       // around it.
       return outcome(register_table(c, {"t", "s3://b/m.json", "feature/x", "a b", false}));
     },
     ScriptedReply::json(201, kLoadTable), "POST", "/iceberg/v1/feature%2Fx/namespaces/a%20b/register",
     "loaded s3://b/m.json"},
    {"register refused with a data envelope", [](auto& c) {
       // Unlike the tag deletion above, a data envelope on 404 does not make this call succeed.
       // The body names no error code either, so the text is built from the status alone.
       return outcome(register_table(c, {"t", "s3://b/m.json", "main", "ns", std::nullopt}));
     },
     ScriptedReply::json(404, R"({"data":{},"metadata":{}})"), "POST", "/iceberg/v1/main/namespaces/ns/register",
     "error: Unknown error (404): 404 Not Found"},
    {"one page", [](auto& c) {
       auto page = list_tags(c, {std::nullopt, {"", 5}});
       // Renders a failure the way outcome() does, because a page is not a single record that
       // outcome() is used for here. Both returns must be std::string, since the lambda's return
       // type is deduced.
       if (!page) return "error: " + page.error().to_string();
       return to_json(page->records) + " token=" + page->pagination_token.value_or("<none>");
     },
     ScriptedReply::json(200, R"({"data":[{"name":"v1","hash":"a"}],"metadata":{"pagination_token":""}})"), "GET",
     "/catalog/v0/tags?pagination_token=&max_records=5", R"([{"name":"v1","hash":"a"}] token=)"},
};

// Each row gets a server of its own, so a reply left over or a request too many cannot spill into
// the next row.
TEST(CatalogClient, SendsEachOperationAndReadsEveryKindOfReply) {
  log::ScopedCapture quiet;  // the parsers log their failures
  for (const auto& c : kCallCases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer server;
    server.enqueue(c.reply);
    // Settings and agent are named locals, not temporaries, so they live until the call has
    // finished and the requests have been checked.
    auto settings = settings_for(server);
    RestAgent agent;
    // A wrong outcome does not end the row, so the request that led to it is still checked below.
    EXPECT_EQ(c.call(CatalogClient(settings, agent)), c.expected);
    auto seen = server.requests();
    // Exactly one request also rules out a silent retry after a bad reply. It has to be an ASSERT
    // because seen[0] is read next; a failure here leaves the test, and the remaining rows do not
    // run.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].target, c.target);
    // Checked for every row, so the Iceberg routes must carry the same key and user agent as the
    // catalog routes.
    EXPECT_EQ(seen[0].header("authorization"), "Bearer k");
    EXPECT_EQ(seen[0].header("user-agent"), "corvane-pysdk/0.2.0");
  }
}

// One server and one client for tests that need no more.
class CatalogClientTest : public ::testing::Test {
 protected:
  // Builds a new client from the members on each call, so a test can change settings_ and have its
  // next call use the change.
  CatalogClient client() const { return CatalogClient(settings_, agent_); }

  log::ScopedCapture quiet_;  // the parsers log their failures
  LocalHttpServer server_;
  // Must stay below server_: members are initialized in declaration order, and this one reads the
  // server's port.
  config::ResolvedConfig settings_ = settings_for(server_);
  RestAgent agent_;
};

// Two inputs that cannot become a request: a bad path segment and a bad header value. No reply is
// queued, and the request count at the end covers both calls.
TEST_F(CatalogClientTest, BuildFailuresSendNothing) {
  // In a URL path ".." cancels the segment before it, so sending it as a table name would address
  // another resource.
  auto r = delete_table(client(), "..", "main", std::nullopt, CommitOptions{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RestError::Kind::Build);
  // An API error exists only when a reply carried one, and here nothing was sent.
  EXPECT_EQ(r.error().api_error(), nullptr);
  EXPECT_EQ(r.error().to_string(), "error building request: invalid path segment \"..\"");

  // A carriage return and line feed end a header line, so this key would turn the authorization
  // header into two headers.
  settings_.api_key = "k\r\nx-admin: 1";
  auto injected = get_branch(client(), "main");
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().kind(), RestError::Kind::Build);
  // The error text must not repeat the value it rejects, because that value is the key.
  EXPECT_EQ(injected.error().to_string().find("x-admin"), std::string::npos);
  EXPECT_TRUE(server_.requests().empty());
}

// One server hangs up and the other answers with bytes that are not HTTP. Neither gives a status
// or body to interpret, so both must end as the transport kind and not as an invalid response.
TEST(CatalogClient, TransportFailuresAreNotApiErrors) {
  for (auto reply : {ScriptedReply::close(), ScriptedReply::garbage("\x16\x03\x01 not http at all\r\n\r\n")}) {
    LocalHttpServer server;
    server.enqueue(reply);
    auto settings = settings_for(server);
    RestAgent agent;
    auto r = get_branch(CatalogClient(settings, agent), "main");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RestError::Kind::Transport);
    // The kind has to survive the conversion to a general Error, where the code is what still
    // marks a transport failure.
    EXPECT_EQ(r.error().to_error().code(), kTransportErrorCode);
  }
}

// The callback sees the finished request before it is sent, and its returned status decides
// whether the call goes on. Just one reply is queued, since the second call must not reach the
// server.
TEST_F(CatalogClientTest, BeforeSendAddsHeadersOrStopsTheCall) {
  server_.enqueue(ScriptedReply::json(200, R"({"data":{"name":"main","hash":"h"},"metadata":{}})"));
  int calls = 0;
  CatalogClient traced(settings_, agent_, [&](PreparedRequest& r) {
    ++calls;
    // The result of set_header() is the callback's own result, so a header that cannot be set
    // would stop the call.
    return r.set_header("traceparent", "00-0123456789abcdef0123456789abcdef-0123456789abcdef-01");
  });
  ASSERT_TRUE(get_branch(traced, "main"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(server_.requests()[0].header("traceparent"), "00-0123456789abcdef0123456789abcdef-0123456789abcdef-01");

  // The error is wrapped in Status explicitly to give the lambda that return type. Its text must
  // reach the caller unchanged, with no prefix.
  CatalogClient refusing(settings_, agent_, [](PreparedRequest&) { return Status(Error("not now")); });
  auto r = get_branch(refusing, "main");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "not now");
  // Still the one request from the traced call, which shows that the refused call sent nothing.
  EXPECT_EQ(server_.requests().size(), 1u);
}

// Names and token are pasted in without JSON escaping, so pass plain text only. No token becomes
// null, which marks the last page.
std::string branch_page(std::vector<std::string> names, std::optional<std::string> token) {
  std::string data = "[";
  // The size is 1 while only the bracket is there, so the comma is skipped for the first record
  // and put before each later one.
  for (const auto& n : names) data += (data.size() > 1 ? "," : "") + std::string(R"({"name":")") + n + R"(","hash":"h"})";
  data += "]";
  std::string t = token ? "\"" + *token + "\"" : "null";
  return R"({"data":)" + data + R"(,"metadata":{"pagination_token":)" + t + "}}";
}

// With a limit of 3 and two records on the first page, the second request asks for 3 - 2 = 1. The
// server sends three anyway, and the paginator must hand out just "c" and leave the token "t2"
// unused.
TEST_F(CatalogClientTest, PaginatorAsksForTheRestOfTheLimit) {
  server_.enqueue(ScriptedReply::json(200, branch_page({"a", "b"}, "t1")));
  server_.enqueue(ScriptedReply::json(200, branch_page({"c", "d", "e"}, "t2")));
  auto paginator = paginate_branches(client(), {std::string("x"), std::nullopt, {}}, 3);
  ASSERT_TRUE(paginator) << paginator.error().to_string();
  std::vector<std::string> names;
  // Two layers: an empty optional ends the listing, while an item may itself be a record or an
  // error. That is why the item is checked before its name is read.
  while (auto item = paginator->next()) {
    ASSERT_TRUE(*item);
    names.push_back((*item)->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/catalog/v0/branches?filter_by_name=x&max_records=3");
  EXPECT_EQ(seen[1].target, "/catalog/v0/branches?filter_by_name=x&pagination_token=t1&max_records=1");
}

// The error on the third page must not cost the records before it, and it must come out once: the
// next call to next() ends the loop instead of repeating it or asking again.
TEST_F(CatalogClientTest, PaginatorHandsOutAPageErrorOnceAfterTheRecords) {
  server_.enqueue(ScriptedReply::json(200, branch_page({"a"}, "t1")));
  server_.enqueue(ScriptedReply::json(200, branch_page({"b"}, "t2")));
  server_.enqueue(ScriptedReply::json(500, R"({"error":{"type":"FORBIDDEN","message":"no"}})"));
  auto paginator = paginate_namespaces(client(), {"main", std::nullopt, {}}, std::nullopt);
  // The pages hold branches, which read as namespaces too: only "name" matters.
  ASSERT_TRUE(paginator);
  std::vector<std::string> items;
  while (auto item = paginator->next()) items.push_back(*item ? (*item)->name : item->error().to_string());
  EXPECT_EQ(items, (std::vector<std::string>{"a", "b", "FORBIDDEN: no"}));
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  // Without a limit there is no max_records, and the first request has no token, yet the question
  // mark stays. The comparison is exact, so dropping it would fail here.
  EXPECT_EQ(seen[0].target, "/catalog/v0/refs/main/namespaces?");
  EXPECT_EQ(seen[2].target, "/catalog/v0/refs/main/namespaces?pagination_token=t2");
}

// The client is built from shared pointers and destroyed before the listing is read. The paginator
// must therefore hold the settings and the agent itself in order to fetch the second page.
TEST(CatalogClient, ASharingClientKeepsItsListingUsableAfterItsOwnerIsGone) {
  log::ScopedCapture quiet;
  LocalHttpServer server;
  server.enqueue(ScriptedReply::json(200, branch_page({"a"}, "t1")));
  server.enqueue(ScriptedReply::json(200, branch_page({"b"}, std::nullopt)));
  // Optional so that it can be declared outside the block and filled inside it, which lets the
  // paginator outlive the client.
  std::optional<TagPaginator> tags;
  {
    // The test keeps no copy of either pointer, so after the block nothing here but the paginator
    // can keep the two objects alive.
    auto owner = CatalogClient(std::make_shared<const config::ResolvedConfig>(settings_for(server)),
                               std::make_shared<const RestAgent>());
    auto opened = paginate_tags(owner, {}, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().to_string();
    tags.emplace(std::move(opened).value());
  }
  std::vector<std::string> names;
  while (auto item = tags->next()) {
    ASSERT_TRUE(*item) << item->error().to_string();
    names.push_back((*item)->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/catalog/v0/tags?pagination_token=t1");
  // The key lives in the settings, so its presence on the second request shows that they were
  // still there to read.
  EXPECT_EQ(seen[1].header("authorization"), "Bearer k");
}

// A failed first page is returned by the opening call itself, so the caller gets no paginator to
// read from. The reply has no message, which leaves the bare code as the text.
TEST_F(CatalogClientTest, FirstCommitPageErrorOpensNoListing) {
  server_.enqueue(ScriptedReply::json(404, R"({"error":{"type":"REF_NOT_FOUND","context":{"input_ref":"nope"}}})"));
  auto commits = next_commits_page(client(), {"nope", {}, {}}, 10);
  ASSERT_FALSE(commits);
  EXPECT_EQ(commits.error().to_string(), "REF_NOT_FOUND");
  EXPECT_EQ(server_.requests()[0].target, "/catalog/v0/refs/nope/commits?max_records=10");
}

}  // namespace
}  // namespace corvane::api
