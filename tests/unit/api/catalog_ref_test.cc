/*
 * Checks how a catalog reference (branch, tag or detached) is read from JSON and written back. One
 * helper parses a text and sends the tree either straight to the envelope's reader or through a
 * document to the record decoder. Two tables put each input through both ways: one holds inputs
 * where the results agree, the other those where they differ. They compare plain text, either the
 * written form or the exact failure message, so a change of wording shows up here. The remaining
 * tests read written references back and pin the diagnostic form.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api/json_text.h"
#include "api/records.h"
#include "api/records_internal.h"

namespace corvane::api {
namespace {

using internal::RefSource;

// "ok <written form>" or the failure's display text, reading `text` either as
// the envelope does (text order, repeated keys seen) or as a record does.
std::string read_ref(std::string_view text, RefSource source) {
  // The tree still has repeated keys and their order in the text. Turning it into a document is
  // what loses both, which explains the differences tested below.
  auto tree = read_json_text(text);
  // No table expects this text, so a typing error in a row's JSON fails the test instead of
  // passing as a reader's failure.
  if (!tree) return "bad test input";
  auto ref = source == RefSource::Envelope ? internal::read_catalog_ref(*tree, source)
                                           : decode<CatalogRef>(to_document(*tree));
  return ref ? "ok " + to_json(*ref) : ref.error().to_string();
}

TEST(CatalogRef, ReadsTheSameInBothSources) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Unknown fields are ignored, so a detached reference drops its name. The array form puts the
  // kind first, and lengths in messages count only what follows it: ["DETACHED"] has length 0 and
  // ["BRANCH", "m", "h", "x"] has length 3. If both fields are missing, the name is reported.
  const Case cases[] = {
      {R"({"name": "main", "hash": "h", "type": "BRANCH"})", R"(ok {"type":"BRANCH","name":"main","hash":"h"})"},
      {R"({"type": "DETACHED", "name": "x", "hash": "h"})", R"(ok {"type":"DETACHED","hash":"h"})"},
      {R"({"type": "TAG", "name": "", "hash": "", "n": {"deep": [null]}})", R"(ok {"type":"TAG","name":"","hash":""})"},
      {R"(["TAG", "v1", "h"])", R"(ok {"type":"TAG","name":"v1","hash":"h"})"},
      {R"({"type": "branch", "name": "m", "hash": "h"})",
       "type: unknown variant `branch`, expected one of `BRANCH`, `TAG`, `DETACHED`"},
      {R"({"Type": "BRANCH", "name": "m", "hash": "h"})", "missing field `type`"},
      {R"({"type": "TAG", "hash": "h"})", "missing field `name`"},
      {R"({"type": "TAG"})", "missing field `name`"},
      {R"({"type": "BRANCH", "name": "m"})", "missing field `hash`"},
      {R"({"type": "BRANCH", "name": 5, "hash": "h"})", "invalid type: integer `5`, expected a string"},
      {R"({"type": "BRANCH", "name": "m", "hash": null})", "invalid type: null, expected a string"},
      {R"(["DETACHED"])", "invalid length 0, expected struct variant CatalogRef::Detached with 1 element"},
      {R"(["BRANCH", "m", "h", "x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["DETACHED", "h", "x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["TAG", "v"])", "invalid length 1, expected struct variant CatalogRef::Tag with 2 elements"},
      {R"([])", "missing field `type`"},
      {R"("main")", "invalid type: string \"main\", expected internally tagged enum CatalogRef"},
      {R"(null)", "invalid type: null, expected internally tagged enum CatalogRef"},
      {R"(2.5)", "invalid type: floating point `2.5`, expected internally tagged enum CatalogRef"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_ref(c.input, RefSource::Envelope), c.expected) << c.input;
    // The same expected text as above. An input for which the two readers disagree belongs in the
    // next test's table.
    EXPECT_EQ(read_ref(c.input, RefSource::Document), c.expected) << c.input;
  }
}

// Where the two sources differ: repeated keys, the order of competing
// failures, and the kind given as an index.
TEST(CatalogRef, EnvelopeAndDocumentDiffer) {
  // Two expected texts for one input, the first for the envelope's reader and the second for the
  // document's.
  struct Case {
    const char* input;
    const char* envelope;
    const char* document;
  };
  // The envelope refuses a repeated key, while in a document the last one has already won. The
  // envelope also takes the kind as an index from 0 to 2, so 1 is a tag and 2 is detached; a
  // document needs the name. A negative number is no index, so -1 fails alike in both.
  const Case cases[] = {
      {R"({"type": "BRANCH", "type": "TAG", "name": "v", "hash": "h"})", "duplicate field `type`",
       R"(ok {"type":"TAG","name":"v","hash":"h"})"},
      {R"({"type": "BRANCH", "name": "a", "name": "b", "hash": "h"})", "duplicate field `name`",
       R"(ok {"type":"BRANCH","name":"b","hash":"h"})"},
      {R"({"type": "DETACHED", "hash": "a", "hash": "b"})", "duplicate field `hash`",
       R"(ok {"type":"DETACHED","hash":"b"})"},
      // Text order reports "name" first; key order reports "hash" first.
      {R"({"type": "BRANCH", "name": 5, "hash": null})", "invalid type: integer `5`, expected a string",
       "invalid type: null, expected a string"},
      {R"({"type": 1, "name": "v", "hash": "h"})", R"(ok {"type":"TAG","name":"v","hash":"h"})",
       "type: invalid type: integer `1`, expected variant identifier"},
      {R"([2, "h"])", R"(ok {"type":"DETACHED","hash":"h"})",
       "[0]: invalid type: integer `2`, expected variant identifier"},
      {R"({"type": 3, "hash": "h"})", "type: invalid value: integer `3`, expected variant index 0 <= i < 3",
       "type: invalid type: integer `3`, expected variant identifier"},
      {R"({"type": -1, "hash": "h"})", "type: invalid type: integer `-1`, expected variant identifier",
       "type: invalid type: integer `-1`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_ref(c.input, RefSource::Envelope), c.envelope) << c.input;
    EXPECT_EQ(read_ref(c.input, RefSource::Document), c.document) << c.input;
  }
}

// Goes through the record decoder, since the text is parsed into a document first. The samples
// include a quote, a line break, a control character and empty strings, which must all survive the
// trip.
TEST(CatalogRef, WrittenFormReadsBackEqual) {
  const CatalogRef refs[] = {CatalogRef::branch("main", "abc"), CatalogRef::tag("v\"1\n", "\x01"),
                             CatalogRef::detached("h"), CatalogRef::branch("", "")};
  for (const auto& ref : refs) {
    const std::string text = to_json(ref);
    // The kind is written first. A default nlohmann document sorts its keys and would put "hash"
    // first, so the writer cannot simply dump one.
    EXPECT_TRUE(text.starts_with(R"({"type":)")) << text;
    auto back = decode<CatalogRef>(nlohmann::json::parse(text));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, ref);
  }
  EXPECT_EQ(to_json(CatalogRef::tag("v\"1\n", "\x01")), R"({"type":"TAG","name":"v\"1\n","hash":"\u0001"})");
}

// The diagnostic form is not JSON: the kind is a bare word and field names have no quotes, but
// values are quoted and escaped.
TEST(CatalogRef, DiagnosticForm) {
  EXPECT_EQ(debug_string(CatalogRef::branch("main", "a\"b")), R"(Branch { name: "main", hash: "a\"b" })");
  EXPECT_EQ(debug_string(CatalogRef::detached("h")), R"(Detached { hash: "h" })");
}

}  // namespace
}  // namespace corvane::api
