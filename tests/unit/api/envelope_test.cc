/*
 * Checks how a reply body becomes one of two forms: an error, or data with metadata and an
 * optional reference. The body must first be a single JSON value, and a failure there keeps the
 * JSON reader's message. Then the error form is tried, then the data form, and a body that fits
 * neither fails with one fixed text. The tests cover each of these exits and then the details of
 * the values read. They check is_error() before std::get, which throws when the other form is
 * held.
 */
#include "api/envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::api {
namespace {

using nlohmann::json;

// Bodies that are JSON but neither form of the envelope.
TEST(Envelope, MismatchedBodiesFailWithTheOneMismatchText) {
  // A bad error object alone is not what fails these bodies: they also lack a valid data form to
  // fall back on. In the array form the message comes before the type, so ["BAD_REQUEST"] has a
  // message and no type, and a fourth element is one too many. Metadata may be an empty object but
  // not an empty array.
  const char* cases[] = {
      R"({"data": {"name": "main"}})",                          // metadata is required
      R"({"data": [], "metadata": null})",                      // null metadata
      R"({"data": 1, "metadata": {}, "ref": {"type": "BRANCH"}})",  // reference lacks its name
      R"({"data": 1, "data": 2, "metadata": {}})",              // repeated envelope key
      R"({"data": 1, "metadata": {}, "metadata": {}})",
      R"({"data": 1, "metadata": {}, "ref": null, "ref": null})",
      R"({"error": {"type": 5}})",
      R"({"error": ["BAD_REQUEST"]})",
      R"({"error": ["m", "BAD_REQUEST", null, 4]})",
      R"({"error": {"type": "A", "type": "B"}})",
      R"({"error": {"type": "A"}, "error": {"type": "B"}})",
      R"({"error": {"type": "A", "message": 3}})",
      R"({"data": 1, "metadata": {"pagination_token": 7}})",
      R"({"data": 1, "metadata": {"pagination_token": "a", "pagination_token": "b"}})",
      R"({"data": 1, "metadata": []})",
      R"({"data": 1, "metadata": ["a", "b"]})",
      R"({"data": 1, "metadata": {}, "ref": {"type": "TAG", "type": "TAG", "name": "a", "hash": "b"}})",
      R"({"data": 1, "metadata": {}, "ref": {"type": 3, "hash": "b"}})",
      R"([1, 2])",
      R"("text")",
      R"(null)",
      R"({})",
  };
  for (const char* body : cases) {
    auto r = read_api_response(body);
    ASSERT_FALSE(r) << body;
    // The text is the same whichever part was wrong, so it cannot be used to tell the causes
    // apart.
    EXPECT_EQ(r.error(), kEnvelopeMismatch) << body;
  }
}

TEST(Envelope, BodiesThatAreNotOneJsonValueFailWithTheReadersMessage) {
  // With the envelope around them, 200 arrays nest 201 levels deep, which the reader must refuse;
  // the next test covers the depth it must accept.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Rows with a raw byte or a spliced string use ordinary literals, because a raw literal would
  // keep \xff as four characters instead of one byte.
  const std::string cases[] = {
      "", "   ", R"({"data": 1, "metadata": {}} x)", R"({"data": 1, "metadata": {})",
      "{\"data\": \"\xff\", \"metadata\": {}}",  // not UTF-8
      R"({"data": 1e999, "metadata": {}})",       // beyond a double
      "{\"data\": " + deep + ", \"metadata\": {}}",
  };
  for (const auto& body : cases) {
    auto r = read_api_response(body);
    ASSERT_FALSE(r) << body;
    // The reader's wording is not pinned, only that there is a message and that it is not the
    // mismatch text.
    EXPECT_NE(r.error(), kEnvelopeMismatch) << body;
    EXPECT_FALSE(r.error().empty()) << body;
  }
}

TEST(Envelope, NestingUpToTheLimitIsRead) {
  // The envelope's object adds one level, so 127 arrays make 128 in all. One more level on either
  // side of that sum changes what this test proves.
  const std::string nested = std::string(127, '[') + std::string(127, ']');
  auto r = read_api_response("{\"data\": " + nested + ", \"metadata\": {}}");
  ASSERT_TRUE(r) << r.error();
}

// This body is valid in both forms. The data must not hide the error, so the order in which the
// forms are tried matters.
TEST(Envelope, ErrorFormIsTriedFirstAndWins) {
  auto r = read_api_response(R"({"error": {"type": "TAG_EXISTS", "message": "m"}, "data": 1, "metadata": {}})");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->is_error());
  const auto& e = std::get<RawApiResponse::Error>(r->form).error;
  EXPECT_EQ(e.type, "TAG_EXISTS");
  EXPECT_EQ(e.message, "m");
  EXPECT_FALSE(e.context);
}

// The error object has no type and so is not an error form. The data form ignores the key it does
// not know, and the body reads as a success.
TEST(Envelope, InvalidErrorObjectFallsBackToTheDataForm) {
  auto r = read_api_response(R"({"error": {"message": "no code"}, "data": 1, "metadata": {}})");
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->is_error());
  EXPECT_EQ(std::get<RawApiResponse::Data>(r->form).data, json(1));
}

TEST(Envelope, ErrorObjectForms) {
  struct Case {
    const char* body;
    std::optional<std::string> message;
    std::string type;
    // A null context reads as no context at all, not as a JSON null, so the optional is empty.
    std::optional<json> context;
  };
  // The array form is message, type and then an optional context. A message that is null or left
  // out gives an empty optional. An empty type is accepted as it stands, whereas a missing one is
  // not. Unknown keys beside or inside the error object are ignored.
  const Case cases[] = {
      {R"({"error": {"type": "BAD_REQUEST", "context": null}})", std::nullopt, "BAD_REQUEST", std::nullopt},
      {R"({"error": ["msg", "BAD_REQUEST"]})", "msg", "BAD_REQUEST", std::nullopt},
      {R"({"error": [null, "X", {"a": 1}]})", std::nullopt, "X", json{{"a", 1}}},
      {R"({"error": {"type": "", "message": null}})", std::nullopt, "", std::nullopt},
      {R"({"status": 404, "error": {"type": "TABLE_NOT_FOUND", "extra": [1, 2]}})", std::nullopt, "TABLE_NOT_FOUND",
       std::nullopt},
      // The context is a document value: the last repetition wins, keys sorted.
      {R"({"error": {"type": "X", "context": {"b": 1, "a": 2, "b": 3}}})", std::nullopt, "X",
       json{{"a", 2}, {"b", 3}}},
  };
  for (const auto& c : cases) {
    auto r = read_api_response(c.body);
    ASSERT_TRUE(r) << c.body;
    ASSERT_TRUE(r->is_error()) << c.body;
    // Refers into the result, which has to stay alive while the fields are compared.
    const auto& e = std::get<RawApiResponse::Error>(r->form).error;
    EXPECT_EQ(e.message, c.message) << c.body;
    EXPECT_EQ(e.type, c.type) << c.body;
    EXPECT_EQ(e.context, c.context) << c.body;
  }
}

TEST(Envelope, DataForms) {
  struct Case {
    const char* body;
    json data;
    std::optional<CatalogRef> ref;
    std::optional<std::string> token;
  };
  // A null payload is a value and counts as present. An empty token stays an empty string,
  // distinct from a null or missing one, which gives no token. Metadata may also be an array whose
  // first element is the token, so ["p2"] means the same as naming it. A null reference equals
  // none.
  const Case cases[] = {
      {R"({"data": null, "metadata": {}})", json(nullptr), std::nullopt, std::nullopt},
      {R"({"data": [], "metadata": {"pagination_token": null}})", json::array(), std::nullopt, std::nullopt},
      {R"({"data": [], "metadata": {"pagination_token": "p2", "other": 1}})", json::array(), std::nullopt, "p2"},
      {R"({"data": [], "metadata": ["p2"]})", json::array(), std::nullopt, "p2"},
      {R"({"data": [], "metadata": [null]})", json::array(), std::nullopt, std::nullopt},
      {R"({"data": [], "metadata": {"pagination_token": ""}})", json::array(), std::nullopt, ""},
      {R"({"data": 1, "metadata": {}, "ref": null})", json(1), std::nullopt, std::nullopt},
      // The reference's kind may come last, and the envelope accepts its index.
      {R"({"ref": {"name": "main", "hash": "h", "type": "BRANCH"}, "data": 1, "metadata": {}})", json(1),
       CatalogRef::branch("main", "h"), std::nullopt},
      {R"({"data": 1, "metadata": {}, "ref": {"type": 1, "name": "v1", "hash": "h"}})", json(1),
       CatalogRef::tag("v1", "h"), std::nullopt},
      {R"({"data": 1, "metadata": {}, "ref": ["DETACHED", "h"]})", json(1), CatalogRef::detached("h"), std::nullopt},
      {"{\"data\": 1, \"metadata\": {}}  \n\t", json(1), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_api_response(c.body);
    // The streamed part runs only when the check fails, so error() is not called on a successful
    // result.
    ASSERT_TRUE(r) << c.body << ": " << r.error();
    ASSERT_FALSE(r->is_error()) << c.body;
    const auto& d = std::get<RawApiResponse::Data>(r->form);
    EXPECT_EQ(d.data, c.data) << c.body;
    EXPECT_EQ(d.ref, c.ref) << c.body;
    EXPECT_EQ(d.metadata.pagination_token, c.token) << c.body;
  }
}

TEST(Envelope, PayloadHoldsEachKeyOnceSortedWithTheLastRepetition) {
  auto r = read_api_response(R"({"data": {"b": 1, "a": 2, "b": 3}, "metadata": {}})");
  ASSERT_TRUE(r);
  const auto& data = std::get<RawApiResponse::Data>(r->form).data;
  // Comparing the dumped text shows key order and repetition at once: "b" appears once, after "a",
  // with its last value 3.
  EXPECT_EQ(data.dump(), R"({"a":2,"b":3})");
}

// The third number is the largest unsigned 64-bit value, and the fourth is one more, so it no
// longer fits and becomes a double. The fifth is one below the smallest signed value and does the
// same.
TEST(Envelope, NumbersKeepTheirKinds) {
  auto r = read_api_response(
      R"({"data": [0, -1, 18446744073709551615, 18446744073709551616, -9223372036854775809, 1.0], "metadata": {}})");
  ASSERT_TRUE(r);
  const auto& d = std::get<RawApiResponse::Data>(r->form).data;
  EXPECT_TRUE(d[0].is_number_unsigned());
  // The library counts unsigned numbers as integers too, so the second condition is needed to show
  // that -1 is held as signed.
  EXPECT_TRUE(d[1].is_number_integer() && !d[1].is_number_unsigned());
  EXPECT_TRUE(d[2].is_number_unsigned());
  EXPECT_TRUE(d[3].is_number_float());  // beyond 64 bits
  EXPECT_TRUE(d[4].is_number_float());
  // A whole value written with a decimal point stays a floating-point number and is not turned
  // into an integer.
  EXPECT_TRUE(d[5].is_number_float());
}

}  // namespace
}  // namespace corvane::api
