/*
 * Checks what the catalog request builders produce, without sending anything. Rows in
 * kBuilderCases wrap one builder call each, and a single loop runs them with the same settings and
 * compares method, URI, headers and body exactly. A second table holds path segments that builders
 * must refuse with an error. The last test is separate from the builders and covers splitting a
 * commit message into subject and body.
 */
#include <gtest/gtest.h>

#include <functional>

#include "api/catalog_commits.h"
#include "api/catalog_iceberg.h"
#include "api/catalog_lists.h"
#include "api/catalog_refs.h"
#include "api/catalog_tables.h"

namespace corvane::api {
namespace {

// The endpoint has a path and a query on purpose: with a bare host, a builder that copied the
// endpoint whole would pass unnoticed. The key and client version return in the header checks as
// "Bearer k" and the user agent.
config::ResolvedConfig settings() {
  config::ResolvedConfig c;
  c.api_key = "k";
  c.api_endpoint = config::Uri{"http", "127.0.0.1", 8080, "/prefix", "q=1"};
  c.client_version = "corvane-cli/0.2.0";
  return c;
}

// Scheme, host and port of the endpoint in settings(); the two have to be changed together.
constexpr char kOrigin[] = "http://127.0.0.1:8080";

// The builder call is stored as a function, so it runs inside the test under the row's name and
// not while the global table is being initialized.
struct BuilderCase {
  const char* name;
  std::function<Result<PreparedRequest>(const config::ResolvedConfig&)> build;
  HttpMethod method;
  // Compared exactly, including a "?" with nothing after it, which builders with optional
  // parameters leave when none is set.
  std::string path_and_query;
  std::optional<std::string> body;  // absent: no body and no content headers
};

// Takes the properties first, the reverse of CommitOptions, where the body leads. So props({},
// "why") means no properties and the body "why".
CommitOptions props(std::map<std::string, std::string> p, std::optional<std::string> body = std::nullopt) {
  return CommitOptions{std::move(body), std::move(p)};
}

// A name in the path is one encoded segment: a space becomes %20 and a slash %2F, while "@" and
// "." stay. In the query a space becomes "+", so "a b" gives a%20b but "my ns" gives my+ns.
// Parameters that are set are written even when empty or zero, as in max_records=0; absent ones
// are left out. Absent commit fields are left out of the body too, so deleting a table without
// options still sends "{}". Registration differs: an absent overwrite is sent as null.
const BuilderCase kBuilderCases[] = {
    // Branches and tags.
    {"get branch with a space", [](auto& c) { return get_branch_request("a b", c); }, HttpMethod::Get,
     "/catalog/v0/branches/a%20b", std::nullopt},
    {"create branch", [](auto& c) { return create_branch_request("feature.x", "main", c); }, HttpMethod::Post,
     "/catalog/v0/branches", R"({"branch_name":"feature.x","from_ref":"main"})"},
    {"rename branch to the same name", [](auto& c) { return rename_branch_request("dev", "dev", c); },
     HttpMethod::Patch, "/catalog/v0/branches/dev", R"({"branch_name":"dev"})"},
    {"delete branch", [](auto& c) { return delete_branch_request("x\"y", c); }, HttpMethod::Delete,
     "/catalog/v0/branches/x%22y", std::nullopt},
    {"create tag with a quote", [](auto& c) { return create_tag_request("v\"1", "main@abc", c); },
     HttpMethod::Post, "/catalog/v0/tags", R"({"tag_name":"v\"1","from_ref":"main@abc"})"},
    {"rename tag to a name with a slash", [](auto& c) { return rename_tag_request("v1", "release/v1", c); },
     HttpMethod::Patch, "/catalog/v0/tags/v1", R"({"tag_name":"release/v1"})"},
    {"delete tag with a slash", [](auto& c) { return delete_tag_request("release/1.0", c); }, HttpMethod::Delete,
     "/catalog/v0/tags/release%2F1.0", std::nullopt},
    // Tables and namespaces.
    {"get table without namespace", [](auto& c) { return get_table_request("titanic", "main", std::nullopt, c); },
     HttpMethod::Get, "/catalog/v0/refs/main/tables/titanic?", std::nullopt},
    {"get table with namespace", [](auto& c) { return get_table_request("t", "main@a1", std::string("my ns"), c); },
     HttpMethod::Get, "/catalog/v0/refs/main@a1/tables/t?namespace=my+ns", std::nullopt},
    {"delete table without options",
     [](auto& c) { return delete_table_request("t", "b", std::nullopt, CommitOptions{}, c); }, HttpMethod::Delete,
     "/catalog/v0/branches/b/tables/t?", "{}"},
    {"delete table with namespace and body",
     [](auto& c) { return delete_table_request("t", "b", std::string("n"), props({}, "why"), c); },
     HttpMethod::Delete, "/catalog/v0/branches/b/tables/t?namespace=n", R"({"commit_body":"why"})"},
    {"create namespace with body only",
     [](auto& c) { return create_namespace_request("a/b", "x.y", props({}, "made"), c); }, HttpMethod::Post,
     "/catalog/v0/branches/x.y/namespaces", R"({"namespace_name":"a/b","commit_body":"made"})"},
    {"delete namespace with properties in key order",
     [](auto& c) { return delete_namespace_request("a/b", "main", props({{"b", "2"}, {"a", "1"}}), c); },
     HttpMethod::Delete, "/catalog/v0/branches/main/namespaces/a%2Fb",
     R"({"commit_properties":{"a":"1","b":"2"}})"},
    // Merge and revert.
    {"merge with message only", [](auto& c) { return merge_branch_request({"dev", "main", "Ship it", {}}, c); },
     HttpMethod::Post, "/catalog/v0/refs/dev/merge/main", R"({"commit_message":"Ship it"})"},
    {"merge with everything",
     [](auto& c) { return merge_branch_request({"dev", "main", "m", props({{"k", "v"}}, "b")}, c); },
     HttpMethod::Post, "/catalog/v0/refs/dev/merge/main",
     R"({"commit_message":"m","commit_body":"b","commit_properties":{"k":"v"}})"},
    {"revert without replace", [](auto& c) { return revert_table_request({"t", "v1.0", "main", false, {}}, c); },
     HttpMethod::Post, "/catalog/v0/refs/v1.0/tables/t/revert/main", R"({"replace":false})"},
    {"revert with replace and body",
     [](auto& c) { return revert_table_request({"t", "v1.0", "main", true, props({}, "undo")}, c); },
     HttpMethod::Post, "/catalog/v0/refs/v1.0/tables/t/revert/main", R"({"replace":true,"commit_body":"undo"})"},
    // Listings.
    {"branches without anything", [](auto& c) { return list_branches_request({}, c); }, HttpMethod::Get,
     "/catalog/v0/branches?", std::nullopt},
    {"branches with every key",
     [](auto& c) { return list_branches_request({"f b", "me", {"", 7}}, c); }, HttpMethod::Get,
     "/catalog/v0/branches?filter_by_name=f+b&filter_by_user=me&pagination_token=&max_records=7", std::nullopt},
    {"tags with a limit of zero", [](auto& c) { return list_tags_request({std::nullopt, {std::nullopt, 0}}, c); },
     HttpMethod::Get, "/catalog/v0/tags?max_records=0", std::nullopt},
    {"namespaces of a ref", [](auto& c) { return list_namespaces_request({"feature/x", "a+b&c=d", {"t1", 25}}, c); },
     HttpMethod::Get,
     "/catalog/v0/refs/feature%2Fx/namespaces?filter_by_name=a%2Bb%26c%3Dd&pagination_token=t1&max_records=25",
     std::nullopt},
    {"tables of a ref", [](auto& c) { return list_tables_request({"main", "t", "n\xC3\xA9", {}}, c); },
     HttpMethod::Get, "/catalog/v0/refs/main/tables?filter_by_name=t&filter_by_namespace=n%C3%A9", std::nullopt},
    {"commits filtered by author e-mail",
     [](auto& c) {
       // Initializer order is ref, filters, page, so the token and the limit of 15 end up behind
       // the filter in the query.
       ListCommitsArgs args{"main", {}, {"tok", 15}};
       // In a query value "@" is encoded, giving a%40b.c, unlike in the path, where main@a1 keeps
       // it.
       args.filters.author_email = "a@b.c";
       return list_commits_request(args, c);
     },
     HttpMethod::Get, "/catalog/v0/refs/main/commits?filter_by_author_email=a%40b.c&pagination_token=tok&max_records=15",
     std::nullopt},
    {"commits with empty properties and an empty message filter",
     [](auto& c) {
       ListCommitsArgs args{"main", {}, {}};
       // Set but empty differs from absent: this yields "filter_by_message=", whereas an unset
       // filter leaves no key behind.
       args.filters.message = "";
       // An engaged optional holding an empty map is written as the JSON object {}, encoded as
       // %7B%7D.
       args.filters.properties = std::map<std::string, std::string>{};
       return list_commits_request(args, c);
     },
     HttpMethod::Get, "/catalog/v0/refs/main/commits?filter_by_message=&filter_by_properties=%7B%7D", std::nullopt},
    {"commits with every filter in key order",
     [](auto& c) {
       // The values are positional and all different, so two swapped filters would show up in the
       // URI. They stand in the order in which the keys must appear. The map is sent as compact
       // JSON, {"k":"v"}, before encoding, and "x > 1" becomes x+%3E+1.
       CommitListFilters f{"m", "u", "n", "e", "d", "s", "t", "p", std::map<std::string, std::string>{{"k", "v"}},
                           "x > 1"};
       return list_commits_request({"main", f, {}}, c);
     },
     HttpMethod::Get,
     "/catalog/v0/refs/main/commits?filter_by_message=m&filter_by_author_username=u&filter_by_author_name=n"
     "&filter_by_author_email=e&filter_by_authored_date=d&filter_by_authored_date_start_at=s"
     "&filter_by_authored_date_end_at=t&filter_by_parent_hash=p"
     "&filter_by_properties=%7B%22k%22%3A%22v%22%7D&filter=x+%3E+1",
     std::nullopt},
    // Iceberg registration: branch and namespace are single encoded segments.
    {"register with slashes and overwrite false",
     [](auto& c) { return register_table_request({"events", "s3://b/m.json", "feature/x", "a/b", false}, c); },
     HttpMethod::Post, "/iceberg/v1/feature%2Fx/namespaces/a%2Fb/register",
     R"({"name":"events","metadata-location":"s3://b/m.json","overwrite":false})"},
    {"register with overwrite absent",
     [](auto& c) { return register_table_request({"e\"v", "s3://b/m.json", "main", "ns", std::nullopt}, c); },
     HttpMethod::Post, "/iceberg/v1/main/namespaces/ns/register",
     R"({"name":"e\"v","metadata-location":"s3://b/m.json","overwrite":null})"},
    {"register with overwrite true",
     [](auto& c) { return register_table_request({"", "", "main", "ns", true}, c); }, HttpMethod::Post,
     "/iceberg/v1/main/namespaces/ns/register", R"({"name":"","metadata-location":"","overwrite":true})"},
};

TEST(CatalogBuilders, BuildTheDocumentedRequests) {
  for (const auto& c : kBuilderCases) {
    SCOPED_TRACE(c.name);
    auto r = c.build(settings());
    // An assertion, since the request is dereferenced below. A builder that fails ends the test
    // here, and later rows don't run.
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->method(), c.method);
    // The endpoint's own path and query are dropped.
    EXPECT_EQ(r->uri(), kOrigin + c.path_and_query);
    EXPECT_EQ(*r->header("user-agent"), "corvane-cli/0.2.0");
    EXPECT_EQ(*r->header("authorization"), "Bearer k");
    if (c.body) {
      // Bodies are compared as text, not as parsed JSON, so key order and the lack of spaces are
      // part of the expectation.
      EXPECT_EQ(r->body(), *c.body);
      EXPECT_EQ(*r->header("content-type"), "application/json");
      EXPECT_EQ(*r->header("content-length"), std::to_string(c.body->size()));
      // The count rules out extra headers: user agent, authorization, content type and content
      // length make four.
      EXPECT_EQ(r->headers().size(), 4u);
    } else {
      EXPECT_TRUE(r->body().empty());
      // Without a body just the user agent and authorization remain, so not even a content length
      // of 0 may be set.
      EXPECT_EQ(r->headers().size(), 2u);
    }
  }
}

// Pins the length as a plain number, independent of the size() call in the table test. For
// {"branch_name":"feature.x","from_ref":"main"} the quoted strings take 13, 11, 10 and 6 bytes,
// and the braces, colons and comma add 5, which makes 45.
TEST(CatalogBuilders, CreateBranchBodyIs45Bytes) {
  auto r = create_branch_request("feature.x", "main", settings());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->header("content-length"), "45");
}

// URL handling commonly resolves dot segments, and percent-encoding leaves dots as they are. A
// delete of table ".." on main would then address the branch path above it, and an empty branch
// name would address the branch list. Such values therefore have to fail while the request is
// being built.
TEST(CatalogBuilders, DotAndEmptySegmentsNeverLeaveTheBuilder) {
  using Build = std::function<Result<PreparedRequest>(const config::ResolvedConfig&)>;
  // The bad value moves through the different positions: table, branch, namespace, tag, ref, merge
  // target. Each is a segment of its own and needs the check, also in builders that merely read.
  const std::pair<const char*, Build> cases[] = {
      {"delete table ..", [](auto& c) { return delete_table_request("..", "main", std::nullopt, {}, c); }},
      {"delete table on branch .", [](auto& c) { return delete_table_request("t", ".", std::nullopt, {}, c); }},
      {"delete namespace ..", [](auto& c) { return delete_namespace_request("..", "main", {}, c); }},
      {"delete branch empty", [](auto& c) { return delete_branch_request("", c); }},
      {"delete tag ..", [](auto& c) { return delete_tag_request("..", c); }},
      {"get table on ref ..", [](auto& c) { return get_table_request("t", "..", std::nullopt, c); }},
      {"merge into .", [](auto& c) { return merge_branch_request({"dev", ".", std::nullopt, {}}, c); }},
      {"revert table ..", [](auto& c) { return revert_table_request({"..", "v1", "main", false, {}}, c); }},
      {"register in namespace ..",
       [](auto& c) { return register_table_request({"t", "s3://m", "main", "..", false}, c); }},
      {"list tables of empty ref", [](auto& c) { return list_tables_request({"", {}, {}, {}}, c); }},
  };
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    auto r = build(settings());
    // An assertion, because error() is read next and a request that was built has none.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), kRequestBuildErrorCode);
  }
}

TEST(CommitMessage, SubjectAndBody) {
  struct Case {
    std::optional<std::string> message;
    // Views of string literals, which live as long as the program, so the table can hold them
    // without copies.
    std::optional<std::string_view> subject, body;
  };
  // The message is trimmed, split at its first newline, and both parts are trimmed again. "  Fix
  // typo\r\n\n  More text  " gives "Fix typo", with the carriage return gone, and "More text",
  // with the blank line gone. Newlines inside the body stay, as in "b1\nb2". A part with nothing
  // left is absent and not an empty string.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"  Fix typo\r\n\n  More text  ", "Fix typo", "More text"},
      {"  one line  ", "one line", std::nullopt},
      {"first\n \t\n", "first", std::nullopt},
      {"\xE3\x80\x80wide space\xC2\xA0", "wide space", std::nullopt},  // U+3000 and U+00A0 trim too
      {"   ", std::nullopt, std::nullopt},
      {"\nbody only", "body only", std::nullopt},  // the trimmed message starts at "body"
      {"s\nb1\nb2", "s", "b1\nb2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.value_or("<none>"));
    // Optionals are compared whole, so a result holding an empty string would fail where nullopt
    // is expected, for instance for the message of three spaces.
    EXPECT_EQ(commit_subject(c.message), c.subject);
    EXPECT_EQ(commit_message_body(c.message), c.body);
  }
}

}  // namespace
}  // namespace corvane::api
