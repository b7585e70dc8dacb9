/*
 * Checks how an error code with its JSON context becomes an ApiError, and which texts and general
 * errors can be made from one. The parsing tables pass a code and context through kind_outcome,
 * which folds both results, a readable kind or a logged warning, into one string, so a row needs a
 * single expected text. The remaining tests build kinds and errors directly and follow them
 * through the code mapping, the display and debug forms, and the trip into Error and back. Status
 * lines are tested last, because display texts fall back on them when a message is absent.
 */
#include "api/api_error.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/json_text.h"
#include "common/error_codes.h"
#include "common/log.h"

namespace corvane::api {
namespace {

using nlohmann::json;
using V = ApiErrorKind::Variant;

// The tail of the warning for an unknown code, compared byte for byte. The order of the names
// counts too, so a code added, removed or moved in the parser's list has to change at the same
// place here.
const char* const kAllCodes =
    "one of `BAD_REQUEST`, `INVALID_REF`, `NOT_A_BRANCH_REF`, `NOT_A_TAG_REF`, `NOT_A_WRITE_BRANCH_REF`, `SAME_REF`, "
    "`UNAUTHORIZED`, `FORBIDDEN`, `CREATE_BRANCH_FORBIDDEN`, `CREATE_NAMESPACE_FORBIDDEN`, `CREATE_TAG_FORBIDDEN`, "
    "`DELETE_BRANCH_FORBIDDEN`, `DELETE_NAMESPACE_FORBIDDEN`, `DELETE_TABLE_FORBIDDEN`, `DELETE_TAG_FORBIDDEN`, "
    "`MERGE_FORBIDDEN`, `RENAME_BRANCH_FORBIDDEN`, `RENAME_TAG_FORBIDDEN`, `REVERT_TABLE_FORBIDDEN`, "
    "`BRANCH_NOT_FOUND`, `NAMESPACE_NOT_FOUND`, `REF_NOT_FOUND`, `TABLE_NOT_FOUND`, `TAG_NOT_FOUND`, "
    "`BRANCH_EXISTS`, `BRANCH_HEAD_CHANGED`, `MERGE_CONFLICT`, `NAMESPACE_EXISTS`, `NAMESPACE_IS_NOT_EMPTY`, "
    "`NAMESPACE_UNRESOLVED`, `REVERT_DESTINATION_TABLE_EXISTS`, `REVERT_IDENTICAL_TABLE`, `TABLE_EXISTS`, "
    "`TAG_EXISTS`";

// A null pointer gives nullopt, meaning a response with no context at all, which the tables keep
// apart from an empty object "{}". Other text goes through the project's own JSON reader first and
// is then converted to the nlohmann document that RawApiError takes.
std::optional<json> context(const char* text) {
  if (!text) return std::nullopt;
  auto tree = read_json_text(text);
  EXPECT_TRUE(tree) << text;
  return to_document(*tree);
}

// The kind's diagnostic form, or "warn: " and the logged warning.
std::string kind_outcome(const char* code, const char* details) {
  // The capture has to exist before the parse, since the warning is logged during that call and
  // would otherwise be missed.
  log::ScopedCapture capture;
  // The status is 409 for each row, even for codes such as BRANCH_NOT_FOUND: the kind comes from
  // the code and context, and the status is merely carried along. Status and message must survive
  // whether or not the kind could be read.
  ApiError e = parse_api_error_kind(409, RawApiError{"msg", code, context(details)});
  EXPECT_EQ(e.status(), 409);
  EXPECT_EQ(e.message(), "msg");
  // A non-null kind means the code and context were understood, and then nothing may have been
  // logged.
  if (const auto* kind = e.kind()) {
    EXPECT_TRUE(capture.events().empty());
    return kind->debug_string();
  }
  // An unreadable kind must log exactly once. EXPECT_EQ doesn't stop the function, so the empty
  // check below is what keeps events[0] from being read when no warning came.
  const auto events = capture.events();
  EXPECT_EQ(events.size(), 1u);
  if (events.empty()) return "no event";
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, "corvane::api::error");
  // The fallback keeps the raw code in quotes, so `forbidden` ends as kind: Some("forbidden").
  // Doubled braces are fmt's escape for a single literal brace.
  EXPECT_EQ(e.debug_string(), fmt::format("Other {{ status: 409, kind: Some({}), message: Some(\"msg\") }}",
                                          quote_debug(code)));
  return "warn: " + events[0].message;
}

TEST(ApiErrorKind, ReadsKnownKinds) {
  struct Case {
    const char* code;
    const char* details;  // nullptr: no "context"
    const char* expected;
  };
  // Unknown keys are ignored: FORBIDDEN has no fields and accepts a missing context, an empty
  // object or an object of unrelated values, and TAG_EXISTS drops "n". The JSON key "ref" comes
  // out as catalog_ref, and its "type" picks the form: TAG and BRANCH print a name and a hash,
  // DETACHED just a hash.
  const Case cases[] = {
      {"FORBIDDEN", nullptr, "Forbidden"},
      {"FORBIDDEN", "{}", "Forbidden"},
      {"FORBIDDEN", R"({"input_ref": 5, "x": null, "y": {"z": []}})", "Forbidden"},
      {"TAG_EXISTS", R"({"tag_name": "release", "ref": {"type": "TAG", "name": "release", "hash": "abc"}, "n": 1})",
       R"(TagExists { tag_name: "release", catalog_ref: Tag { name: "release", hash: "abc" } })"},
      {"INVALID_REF", R"({"input_ref": ""})", R"(InvalidRef { input_ref: "" })"},
      {"BRANCH_NOT_FOUND", R"({"branch_name": "ma\"in"})", R"(BranchNotFound { branch_name: "ma\"in" })"},
      {"SAME_REF",
       R"({"input_ref": {"type": "BRANCH", "name": "a", "hash": "1"}, "ref": {"type": "DETACHED", "hash": "2"}})",
       R"(SameRef { input_ref: Branch { name: "a", hash: "1" }, catalog_ref: Detached { hash: "2" } })"},
      {"REVERT_IDENTICAL_TABLE", R"({"source_table_name": "s", "destination_table_name": "d"})",
       R"(RevertIdenticalTable { source_table_name: "s", destination_table_name: "d" })"},
      {"REVERT_DESTINATION_TABLE_EXISTS", R"({"source_table_name": "s", "destination_table_name": "d"})",
       R"(RevertDestinationTableExists { source_table_name: "s", destination_table_name: "d" })"},
      {"TABLE_NOT_FOUND",
       R"({"table_name": "t", "input_ref": "main", "ref": {"type": "BRANCH", "name": "main", "hash": "h"}})",
       R"(TableNotFound { table_name: "t", input_ref: "main", catalog_ref: Branch { name: "main", hash: "h" } })"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_outcome(c.code, c.details), c.expected) << c.code;
}

TEST(ApiErrorKind, UnreadableKindsBecomeOtherAfterOneWarning) {
  struct Case {
    const char* code;
    const char* details;
    // A std::string because several rows append kAllCodes. The leading "warn: " is added by
    // kind_outcome, so a row can't pass when its kind was in fact read.
    std::string warning;
  };
  // Codes match exactly, so lower case or a leading space makes them unknown. A context that is
  // present must be an object, even for FORBIDDEN, which reads nothing from it; an absent one acts
  // like an object lacking the fields. Locations are joined with dots, as in
  // BRANCH_EXISTS.ref.type. With table_name 1 and input_ref 2 the complaint names input_ref, in
  // line with the sorted keys of nlohmann::json and not with the order in the text.
  const Case cases[] = {
      {"forbidden", nullptr, "warn: Failed to parse API error kind: unknown variant `forbidden`, expected " +
                                 std::string(kAllCodes)},
      {" FORBIDDEN", "{}", "warn: Failed to parse API error kind: unknown variant ` FORBIDDEN`, expected " +
                               std::string(kAllCodes)},
      {"", "{}", "warn: Failed to parse API error kind: unknown variant ``, expected " + std::string(kAllCodes)},
      {"TableNotFound", "{}",
       "warn: Failed to parse API error kind: unknown variant `TableNotFound`, expected " + std::string(kAllCodes)},
      {"FORBIDDEN", "[]",
       "warn: Failed to parse API error kind: FORBIDDEN: invalid type: sequence, expected struct variant "
       "ApiErrorKind::Forbidden"},
      {"BAD_REQUEST", "[]",
       "warn: Failed to parse API error kind: BAD_REQUEST: invalid type: sequence, expected struct variant "
       "ApiErrorKind::BadRequest"},
      {"MERGE_CONFLICT", R"("oops")",
       "warn: Failed to parse API error kind: MERGE_CONFLICT: invalid type: string \"oops\", expected struct variant "
       "ApiErrorKind::MergeConflict"},
      {"TABLE_NOT_FOUND", nullptr, "warn: Failed to parse API error kind: TABLE_NOT_FOUND: missing field `table_name`"},
      {"SAME_REF", R"({"input_ref": "main"})",
       "warn: Failed to parse API error kind: SAME_REF.input_ref: invalid type: string \"main\", expected internally "
       "tagged enum CatalogRef"},
      {"TAG_EXISTS", R"({"tag_name": "r", "catalog_ref": {"type": "TAG", "name": "r", "hash": "h"}})",
       "warn: Failed to parse API error kind: TAG_EXISTS: missing field `ref`"},
      {"INVALID_REF", R"({"Input_ref": "a", "input_ref ": "b"})",
       "warn: Failed to parse API error kind: INVALID_REF: missing field `input_ref`"},
      {"INVALID_REF", R"({"input_ref": null})",
       "warn: Failed to parse API error kind: INVALID_REF.input_ref: invalid type: null, expected a string"},
      {"NOT_A_BRANCH_REF", R"({"input_ref": {}})",
       "warn: Failed to parse API error kind: NOT_A_BRANCH_REF.input_ref: invalid type: map, expected a string"},
      {"BRANCH_NOT_FOUND", R"({"branch_name": 7})",
       "warn: Failed to parse API error kind: BRANCH_NOT_FOUND.branch_name: invalid type: integer `7`, expected a "
       "string"},
      {"TABLE_NOT_FOUND", R"({"table_name": 1, "input_ref": 2})",
       "warn: Failed to parse API error kind: TABLE_NOT_FOUND.input_ref: invalid type: integer `2`, expected a "
       "string"},
      {"TABLE_NOT_FOUND", R"({"table_name": "t"})",
       "warn: Failed to parse API error kind: TABLE_NOT_FOUND: missing field `input_ref`"},
      {"TABLE_NOT_FOUND", R"({"input_ref": "i", "ref": {"type": "DETACHED", "hash": "h"}})",
       "warn: Failed to parse API error kind: TABLE_NOT_FOUND: missing field `table_name`"},
      {"NAMESPACE_NOT_FOUND", R"({"ref": 5})",
       "warn: Failed to parse API error kind: NAMESPACE_NOT_FOUND.ref: invalid type: integer `5`, expected "
       "internally tagged enum CatalogRef"},
      {"BRANCH_EXISTS", R"({"branch_name": "b", "ref": {"type": "branch", "name": "main", "hash": "abc"}})",
       "warn: Failed to parse API error kind: BRANCH_EXISTS.ref.type: unknown variant `branch`, expected one of "
       "`BRANCH`, `TAG`, `DETACHED`"},
      {"BRANCH_EXISTS", R"({"branch_name": "b", "ref": {"type": 0, "name": "main", "hash": "abc"}})",
       "warn: Failed to parse API error kind: BRANCH_EXISTS.ref.type: invalid type: integer `0`, expected variant "
       "identifier"},
      {"MERGE_CONFLICT", R"({"destination_ref": {"type": "DETACHED", "hash": "h"}, "source_ref": {}})",
       "warn: Failed to parse API error kind: MERGE_CONFLICT.source_ref: missing field `type`"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch. Several rows share a code, so the two
  // compared texts, not the printed code, tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(kind_outcome(c.code, c.details), c.warning) << c.code;
}

TEST(ApiErrorKind, CodesAndNames) {
  // A kind can be made from its variant alone. TableNotFound has fields when parsed, but code()
  // depends on none of them.
  EXPECT_EQ(ApiErrorKind(V::TableNotFound).code(), "TABLE_NOT_FOUND");
  EXPECT_EQ(ApiErrorKind(V::NotAWriteBranchRef).code(), "NOT_A_WRITE_BRANCH_REF");
  EXPECT_EQ(ApiErrorKind(V::Unauthorized).debug_string(), "Unauthorized");
  // Every code maps back to its own variant.
  for (size_t i = 0; i < ApiErrorKind::kVariantCount; ++i) {
    // The cast needs the enumerators to run from 0 to kVariantCount - 1 without gaps. If two
    // variants shared a code, from_code could return just one of them and the other would fail
    // here.
    const auto v = static_cast<V>(i);
    EXPECT_EQ(ApiErrorKind::from_code(ApiErrorKind::code_of(v)), v);
  }
}

TEST(ApiError, DisplayAndDiagnosticTexts) {
  // Fields are given under their internal names, so the ref is called catalog_ref here and not
  // "ref" as in the JSON context.
  const ApiErrorKind tag_exists(V::TagExists, {{"tag_name", std::string("v1")},
                                               {"catalog_ref", CatalogRef::tag("v1", "h")}});
  struct Case {
    ApiError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {ApiError::ErrorResponse{409, tag_exists, "tag exists"}, "TAG_EXISTS: tag exists",
       R"(ErrorResponse { status: 409, kind: TagExists { tag_name: "v1", catalog_ref: Tag { name: "v1", hash: "h" } }, message: Some("tag exists") })"},
      {ApiError::ErrorResponse{409, tag_exists, std::nullopt}, "TAG_EXISTS",
       R"(ErrorResponse { status: 409, kind: TagExists { tag_name: "v1", catalog_ref: Tag { name: "v1", hash: "h" } }, message: None })"},
      {ApiError::Other{418, "X", "m"}, "Unknown error (418): m (X)",
       R"(Other { status: 418, kind: Some("X"), message: Some("m") })"},
      {ApiError::Other{418, "X", std::nullopt}, "Unknown error (418): 418 I'm a teapot (X)",
       R"(Other { status: 418, kind: Some("X"), message: None })"},
      {ApiError::Other{500, std::nullopt, std::nullopt}, "Unknown error (500): 500 Internal Server Error",
       "Other { status: 500, kind: None, message: None }"},
      {ApiError::Other{409, "X", std::nullopt}, "Unknown error (409): 409 Conflict (X)",
       R"(Other { status: 409, kind: Some("X"), message: None })"},
      {ApiError::InvalidResponse{200}, "Invalid response (200 OK)", "InvalidResponse(200)"},
      {ApiError::InvalidResponse{502}, "Invalid response (502 Bad Gateway)", "InvalidResponse(502)"},
      {ApiError::InvalidResponse{299}, "Invalid response (299 <unknown status code>)", "InvalidResponse(299)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
  // is() looks at the parsed kind. An Other whose raw code reads TAG_EXISTS is still not a
  // TagExists, so callers that branch on kinds don't act on errors whose details were unreadable.
  EXPECT_TRUE(ApiError(ApiError::ErrorResponse{409, tag_exists, std::nullopt}).is(V::TagExists));
  EXPECT_FALSE(ApiError(ApiError::Other{409, "TAG_EXISTS", std::nullopt}).is(V::TagExists));
  // Conversion keeps the display text as the error's full text and gives it the common code
  // kApiErrorCode.
  const Error general = ApiError(ApiError::InvalidResponse{502}).to_error();
  EXPECT_EQ(general.full_text(), "Invalid response (502 Bad Gateway)");
  EXPECT_EQ(general.code(), kApiErrorCode);
}

// A command or the Python module takes the call error back out of the
// general error, also from under added context, and tests its kind.
TEST(ApiError, GeneralErrorCarriesTheWholeCallError) {
  const ApiErrorKind not_found(V::BranchNotFound, {{"branch_name", std::string("dev")}});
  // One value of each ApiError form, since the conversion must keep the forms apart.
  const ApiError cases[] = {
      ApiError::ErrorResponse{404, not_found, "no such branch"},
      ApiError::Other{418, "TEAPOT", std::nullopt},
      ApiError::InvalidResponse{502},
  };
  for (const ApiError& original : cases) {
    // context() puts a layer on top, so the converted call error becomes wrapped.cause(), and
    // detail() has to find the ApiError through that layer.
    const Error wrapped = original.to_error().context("Failed to delete branch");
    EXPECT_EQ(wrapped.cause()->cause(), nullptr) << "the call error has no cause of its own";
    const ApiError* carried = wrapped.detail<ApiError>();
    // An assertion, because the pointer is dereferenced next; a null ends the whole test,
    // including the forms not yet tried.
    ASSERT_NE(carried, nullptr) << original.debug_string();
    EXPECT_EQ(carried->debug_string(), original.debug_string());
    EXPECT_EQ(carried->status(), original.status());
  }
  // The same lookup with no added layer, this time reading the kind and its branch_name field from
  // the carried error.
  const Error from_kind = ApiError(cases[0]).to_error();
  ASSERT_NE(from_kind.detail<ApiError>(), nullptr);
  EXPECT_TRUE(from_kind.detail<ApiError>()->is(V::BranchNotFound));
  EXPECT_EQ(*from_kind.detail<ApiError>()->kind()->text_field("branch_name"), "dev");
  // An error made from plain text carries no ApiError, which detail() reports as null.
  EXPECT_EQ(Error("plain").detail<ApiError>(), nullptr);
}

TEST(ApiError, StatusTexts) {
  EXPECT_EQ(status_text(203), "203 Non Authoritative Information");
  EXPECT_EQ(status_text(413), "413 Payload Too Large");
  EXPECT_EQ(status_text(422), "422 Unprocessable Entity");
  EXPECT_EQ(status_text(226), "226 IM Used");
  // A number without a known name keeps its digits and gets a placeholder, both inside the usual
  // ranges, like 306, and beyond them, like 999.
  EXPECT_EQ(status_text(306), "306 <unknown status code>");
  EXPECT_EQ(status_text(999), "999 <unknown status code>");
}

}  // namespace
}  // namespace corvane::api
