/*
 * Checks how JSON replies become typed records and how records are written back as text, including
 * the exact wording and path of decoding failures. Text goes through doc(), which parses it into a
 * document, then decode<T>() builds the record or an error, and to_json() writes it. outcome()
 * folds parsing and decoding into one string, so check() can run tables of failure cases.
 * table_with() and commit_with() supply valid objects whose members a test overrides by appending
 * the same key again, which relies on the last repetition winning.
 */
#include "api/records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api/json_text.h"

namespace corvane::api {
namespace {

using nlohmann::json;

// A document value read the way replies are read (repeated keys: last wins).
json doc(std::string_view text) {
  auto tree = read_json_text(text);
  EXPECT_TRUE(tree) << text;
  return tree ? to_document(*tree) : json();
}

// "ok" or the display text of the decoding failure.
template <class T>
std::string outcome(std::string_view text) {
  auto r = decode<T>(doc(text));
  return r ? "ok" : r.error().to_string();
}

// Holds a plain function pointer, so cases for different record types, such as outcome<Branch> and
// outcome<Actor>, can share one table.
struct FailureCase {
  std::string (*decode)(std::string_view);
  std::string input;
  std::string expected;
};

void check(const std::vector<FailureCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.expected) << c.input;
}

// A complete table with only the required keys, plus `extra` members.
std::string table_with(std::string_view extra = "") {
  std::string text =
      R"({"id": "9c12d441-03fe-4693-9a96-a0705ddf69c1", "name": "t", "namespace": "ns",
          "last_updated_at": 1700000000000, "fields": [{"id": 1, "name": "a", "required": true, "type": "long"}],
          "metadata_location": "s3://m")";
  if (!extra.empty()) text += std::string(", ") + std::string(extra);
  return text + "}";
}

TEST(TableRecord, MinimalObjectReadsWithDefaultsAndWritesEveryKey) {
  // Members left out take different defaults: kind becomes TABLE, counts and current ids stay
  // absent, partitions and properties are empty. The writer still emits their keys, as null, [] or
  // {}. 1700000000000 milliseconds are a whole number of seconds, so the written time has no
  // fraction.
  auto t = decode<Table>(doc(table_with()));
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->kind, TableKind::Table);
  EXPECT_FALSE(t->records);
  EXPECT_TRUE(t->partitions.empty());
  EXPECT_TRUE(t->properties.empty());
  EXPECT_EQ(to_json(*t),
            R"({"id":"9c12d441-03fe-4693-9a96-a0705ddf69c1","name":"t","namespace":"ns","kind":"TABLE",)"
            R"("records":null,"size":null,"last_updated_at":"2023-11-14T22:13:20Z",)"
            R"("fields":[{"id":1,"name":"a","required":true,"type":"long"}],"snapshots":null,"partitions":[],)"
            R"("metadata_location":"s3://m","current_snapshot_id":null,"current_schema_id":null,"properties":{}})");
}

TEST(TableRecord, FullObjectRoundTripsThroughTheWriter) {
  // The numbers sit at the edges of their types: 18446744073709551615 is the largest u64,
  // 4294967295 the largest u32 and -9223372036854775808 the smallest i64. A size of 0 must not
  // turn into null. The braced uppercase id, the one-key map for kind and last_updated_ms are
  // alternative spellings that the writer brings back to one form, and the unlisted member is
  // dropped.
  auto t = decode<Table>(doc(R"({"id": "{9C12D441-03FE-4693-9A96-A0705DDF69C1}", "name": "t\"q", "namespace": "ns",
      "kind": {"EXTERNAL_TABLE": null}, "records": 18446744073709551615, "size": 0, "last_updated_ms": 1700000000123,
      "fields": [], "snapshots": 4294967295, "partitions": [{"name": "d", "transform": "day"}],
      "metadata_location": "s3://m", "current_snapshot_id": -9223372036854775808, "current_schema_id": -1,
      "properties": {"b": "1", "a": "2"}, "unlisted": {"x": [1, 2]}})"));
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(to_json(*t),
            R"({"id":"9c12d441-03fe-4693-9a96-a0705ddf69c1","name":"t\"q","namespace":"ns","kind":"EXTERNAL_TABLE",)"
            R"("records":18446744073709551615,"size":0,"last_updated_at":"2023-11-14T22:13:20.123Z","fields":[],)"
            R"("snapshots":4294967295,"partitions":[{"name":"d","transform":"day"}],"metadata_location":"s3://m",)"
            R"("current_snapshot_id":-9223372036854775808,"current_schema_id":-1,"properties":{"a":"2","b":"1"}})");
}

TEST(TableRecord, PropertiesAreWrittenInByteOrderOfTheirKeys) {
  auto t = decode<Table>(doc(table_with(R"("properties": {"\u00e9": "1", "z": "2", "Z": "3", "": "4"})")));
  ASSERT_TRUE(t) << t.error().to_string();
  const std::string text = to_json(*t);
  // Compared as bytes, the empty key comes first, then Z (0x5A), z (0x7A) and é, which starts with
  // 0xC3. The é arrives as an escape but is written as UTF-8; its bytes stand in an ordinary
  // literal because raw strings do not process escapes.
  EXPECT_TRUE(text.ends_with(R"("properties":{"":"4","Z":"3","z":"2",")" "\xc3\xa9" R"(":"1"}})")) << text;
}

TEST(TableRecord, UuidTextForms) {
  for (const char* id : {"9c12d441-03fe-4693-9a96-a0705ddf69c1", "9C12D44103FE46939A96A0705DDF69C1",
                         "urn:uuid:9c12d441-03fe-4693-9a96-a0705ddf69c1"}) {
    // The id starts at offset 8, right after {"id": ", and is 36 characters long with its hyphens,
    // so the whole value is replaced. Changing the start of the text in table_with() would break
    // these offsets.
    auto t = decode<Table>(doc(table_with().replace(8, 36, id)));
    ASSERT_TRUE(t) << id;
    EXPECT_EQ(t->id.to_string(), "9c12d441-03fe-4693-9a96-a0705ddf69c1");
  }
  for (const char* bad : {"9c12d441-03fe-4693-9a96", "9c12d441x03fe-4693-9a96-a0705ddf69c1",
                          "9g12d441-03fe-4693-9a96-a0705ddf69c1", ""}) {
    std::string text = table_with().replace(8, 36, bad);
    EXPECT_TRUE(outcome<Table>(text).starts_with("id: UUID parsing failed: ")) << outcome<Table>(text);
  }
}

TEST(TableRecord, Failures) {
  // A message starts with the path to the offending value, such as fields[0].required, while a
  // missing member is reported at the object that lacks it. Null differs from leaving a member
  // out: partitions may be absent but not null. 4294967296 is one above the u32 range and gives an
  // invalid value, whereas 18446744073709551616 fits no 64-bit integer, is read as floating point
  // and so gives an invalid type. Even the whole number 1.0 is refused for a count.
  check({
      {outcome<Table>, table_with(R"("kind": null)"), "kind: invalid type: null, expected string or map"},
      {outcome<Table>, table_with(R"("kind": "table")"),
       "kind: unknown variant `table`, expected `TABLE` or `EXTERNAL_TABLE`"},
      {outcome<Table>, table_with(R"("kind": {})"), "kind: invalid value: map, expected map with a single key"},
      {outcome<Table>, table_with(R"("kind": {"TABLE": null, "EXTERNAL_TABLE": null})"),
       "kind: invalid value: map, expected map with a single key"},
      {outcome<Table>, table_with(R"("partitions": null)"), "partitions: invalid type: null, expected a sequence"},
      {outcome<Table>, table_with(R"("properties": null)"), "properties: invalid type: null, expected a map"},
      {outcome<Table>, table_with(R"("properties": {"a": 1})"),
       "properties.a: invalid type: integer `1`, expected a string"},
      {outcome<Table>, table_with(R"("records": -1)"), "records: invalid value: integer `-1`, expected u64"},
      {outcome<Table>, table_with(R"("records": 1.0)"), "records: invalid type: floating point `1.0`, expected u64"},
      {outcome<Table>, table_with(R"("size": 18446744073709551616)"),
       "size: invalid type: floating point `18446744073709551616.0`, expected u64"},
      {outcome<Table>, table_with(R"("records": "5")"), "records: invalid type: string \"5\", expected u64"},
      {outcome<Table>, table_with(R"("snapshots": 4294967296)"),
       "snapshots: invalid value: integer `4294967296`, expected u32"},
      {outcome<Table>, table_with(R"("current_schema_id": 2147483648)"),
       "current_schema_id: invalid value: integer `2147483648`, expected i32"},
      {outcome<Table>, table_with(R"("current_snapshot_id": 9223372036854775808)"),
       "current_snapshot_id: invalid value: integer `9223372036854775808`, expected i64"},
      {outcome<Table>, table_with(R"("last_updated_ms": 1)"), "duplicate field `last_updated_at`"},
      {outcome<Table>, table_with(R"("id": 5)"), "id: invalid type: integer `5`, expected a formatted UUID string"},
      {outcome<Table>, table_with(R"("fields": [{"id": 1, "name": "a", "required": 1, "type": "long"}])"),
       "fields[0].required: invalid type: integer `1`, expected a boolean"},
      {outcome<Table>, table_with(R"("fields": [{"id": 1, "name": "a", "required": true}])"),
       "fields[0]: missing field `type`"},
      {outcome<Table>, table_with(R"("partitions": [["d"]])"),
       "partitions[0]: invalid length 1, expected struct PartitionField with 2 elements"},
      // Of two bad members the one whose key sorts first is reported.
      {outcome<Table>, table_with(R"("size": true, "records": "x")"),
       "records: invalid type: string \"x\", expected u64"},
      {outcome<Table>, R"("t")", "invalid type: string \"t\", expected struct Table"},
      {outcome<Table>, R"({"id": "9c12d441-03fe-4693-9a96-a0705ddf69c1", "namespace": "n"})", "missing field `name`"},
  });
}

TEST(TableRecord, MillisecondTimestamps) {
  struct Case {
    std::string millis;
    std::string written;  // or the failure
  };
  // 8210266876799999 and -8334601228800000 are the last values accepted at either end; one
  // millisecond further fails. -1 is second -1 plus 999 milliseconds, so the written fraction
  // counts forward from the earlier second. Numbers with a decimal point or exponent are refused
  // even when whole, as is text in the written format.
  const Case cases[] = {
      {"1700000000000", "\"2023-11-14T22:13:20Z\""},
      {"1700000000123", "\"2023-11-14T22:13:20.123Z\""},
      {"-1", "\"1969-12-31T23:59:59.999Z\""},
      {"0", "\"1970-01-01T00:00:00Z\""},
      {"8210266876799999", "\"+262142-12-31T23:59:59.999Z\""},
      {"-8334601228800000", "\"-262143-01-01T00:00:00Z\""},
      {"8210266876800000", "last_updated_at: invalid timestamp"},
      {"-8334601228800001", "last_updated_at: invalid timestamp"},
      {"9223372036854775807", "last_updated_at: invalid timestamp"},
      {"-9223372036854775808", "last_updated_at: invalid timestamp"},
      {"5.0", "last_updated_at: invalid type: floating point `5.0`, expected i64"},
      {"1.7e12", "last_updated_at: invalid type: floating point `1.7e12`, expected i64"},
      {"\"2023-11-14T22:13:20Z\"",
       "last_updated_at: invalid type: string \"2023-11-14T22:13:20Z\", expected i64"},
  };
  for (const auto& c : cases) {
    std::string text = table_with();
    // The 13 digits must occur in table_with(); if they were changed there, find() would return
    // npos and replace() would throw std::out_of_range.
    text.replace(text.find("1700000000000"), 13, c.millis);
    auto t = decode<Table>(doc(text));
    std::string got = t ? "\"" + t->last_updated_at.to_rfc3339() + "\"" : t.error().to_string();
    EXPECT_EQ(got, c.written) << c.millis;
  }
}

TEST(TableRecord, ArrayForm) {
  // In array form the position decides the member. These are the first 13 of 14 elements, left
  // open at the end so that the array can be closed at once or continued with properties.
  const std::string head = R"(["9c12d441-03fe-4693-9a96-a0705ddf69c1", "t", "ns", "TABLE", null, null, 0, [], null,
      [], "s3://m", null, null)";
  auto t = decode<Table>(doc(head + "]"));
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_TRUE(t->properties.empty());
  EXPECT_EQ(outcome<Table>(head + R"(, {"a": "b"}])"), "ok");
  EXPECT_EQ(outcome<Table>(head + R"(, {}, 1])"), "invalid length 15, expected fewer elements in array");
  EXPECT_EQ(outcome<Table>(R"(["9c12d441-03fe-4693-9a96-a0705ddf69c1", "t", "ns"])"),
            "invalid length 3, expected struct Table with 14 elements");
  // Elements are decoded in order, so the wrong type at position 1 is reported before the array is
  // found to be too short.
  EXPECT_EQ(outcome<Table>(R"(["9c12d441-03fe-4693-9a96-a0705ddf69c1", 1])"),
            "[1]: invalid type: integer `1`, expected a string");
}

// A complete commit plus `extra` members.
std::string commit_with(std::string_view extra = "") {
  std::string text = R"({"ref": {"type": "BRANCH", "name": "main", "hash": "h1"},
      "authors": [{"name": "Ann", "email": "ann@example.com"}], "authored_date": "2024-01-02T03:04:05+02:00",
      "committer": {"name": "Bob"}, "committed_date": "2024-01-02T03:04:05.5Z",
      "parent_ref": {"type": "DETACHED", "hash": "h0", "name": "ignored"}, "parent_hashes": ["h0"])";
  if (!extra.empty()) text += std::string(", ") + std::string(extra);
  return text + "}";
}

TEST(CommitRecord, ReadsAndWritesWithDatesInUtc) {
  auto c = decode<Commit>(doc(commit_with()));
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->parent_ref, CatalogRef::detached("h0"));
  // 03:04:05+02:00 becomes 01:04:05Z, and .5 seconds are written with three digits as .500. The
  // name given for the detached reference is gone, while the absent email comes out as null.
  EXPECT_EQ(to_json(*c),
            R"({"ref":{"type":"BRANCH","name":"main","hash":"h1"},"message":null,)"
            R"("authors":[{"name":"Ann","email":"ann@example.com"}],"authored_date":"2024-01-02T01:04:05Z",)"
            R"("committer":{"name":"Bob","email":null},"committed_date":"2024-01-02T03:04:05.500Z",)"
            R"("parent_ref":{"type":"DETACHED","hash":"h0"},"parent_hashes":["h0"],"properties":{},)"
            R"("signed_off_by":[]})");

  auto full = decode<Commit>(doc(commit_with(
      R"("message": "m\n", "properties": {"z": "1", "a": "2"}, "signed_off_by": [{"name": "C", "email": null}])")));
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->message, "m\n");
  const std::string text = to_json(*full);
  EXPECT_NE(text.find(R"("message":"m\n")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("properties":{"a":"2","z":"1"},"signed_off_by":[{"name":"C","email":null}]})"),
            std::string::npos)
      << text;
}

TEST(CommitRecord, Failures) {
  // The type decides which members a reference needs: TAG requires a name, DETACHED does not. With
  // a numeric name and a null hash, the null is reported because hash sorts before name, and the
  // path stops at parent_ref without naming the member. Month 13 is well formed but out of range,
  // which reads differently from text that is no date.
  check({
      {outcome<Commit>, commit_with(R"("authored_date": 1700000000000)"),
       "authored_date: invalid type: integer `1700000000000`, expected an RFC 3339 formatted date and time string"},
      {outcome<Commit>, commit_with(R"("signed_off_by": null)"),
       "signed_off_by: invalid type: null, expected a sequence"},
      {outcome<Commit>, commit_with(R"("properties": null)"), "properties: invalid type: null, expected a map"},
      {outcome<Commit>, R"({"ref": {"type": "BRANCH", "name": "main", "hash": "h1"}, "authors": []})",
       "missing field `authored_date`"},
      {outcome<Commit>, commit_with(R"("parent_ref": {"type": "BRANCH", "name": 5, "hash": null})"),
       "parent_ref: invalid type: null, expected a string"},
      {outcome<Commit>, commit_with(R"("parent_ref": {"type": "TAG", "hash": "h"})"),
       "parent_ref: missing field `name`"},
      {outcome<Commit>, commit_with(R"("ref": null)"),
       "ref: invalid type: null, expected internally tagged enum CatalogRef"},
      {outcome<Commit>, commit_with(R"("ref": {"type": 1, "name": "v", "hash": "h"})"),
       "ref.type: invalid type: integer `1`, expected variant identifier"},
      {outcome<Commit>, commit_with(R"("ref": ["branch", "main", "h"])"),
       "ref[0]: unknown variant `branch`, expected one of `BRANCH`, `TAG`, `DETACHED`"},
      {outcome<Commit>, commit_with(R"("authors": [{"name": "A"}, {"email": "e"}])"),
       "authors[1]: missing field `name`"},
      {outcome<Commit>, commit_with(R"("committed_date": "2024-13-01T00:00:00Z")"),
       "committed_date: input is out of range"},
      {outcome<Commit>, commit_with(R"("committed_date": "yesterday")"),
       "committed_date: input contains invalid characters"},
  });
}

TEST(CommitRecord, ArrayFormTakesEightToTenElements) {
  // Eight elements reach up to parent_hashes, so properties and signed_off_by fall back to empty.
  // The committer and parent_ref use array form too, where a detached reference takes just its
  // type and hash.
  const std::string eight = R"([{"type": "TAG", "name": "v", "hash": "h"}, null, [], "2024-01-01T00:00:00Z",
      ["Bob", null], "2024-01-01T00:00:00Z", ["DETACHED", "h0"], []])";
  auto c = decode<Commit>(doc(eight));
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_TRUE(c->properties.empty());
  EXPECT_TRUE(c->signed_off_by.empty());
  // The parentheses keep the preprocessor from splitting the macro arguments at the comma inside
  // the braces.
  EXPECT_EQ(c->committer, (Actor{"Bob", std::nullopt}));

  const std::string seven = R"([{"type": "TAG", "name": "v", "hash": "h"}, null, [], "2024-01-01T00:00:00Z",
      ["Bob", null], "2024-01-01T00:00:00Z", ["DETACHED", "h0"]])";
  EXPECT_EQ(outcome<Commit>(seven), "invalid length 7, expected struct Commit with 10 elements");
}

TEST(SmallRecords, ReadAndWrite) {
  auto branch = decode<Branch>(doc(R"({"type": "BRANCH", "name": "main", "hash": "abc", "name": "dev"})"));
  ASSERT_TRUE(branch);
  EXPECT_EQ(to_json(*branch), R"({"name":"dev","hash":"abc"})");  // last repetition wins
  EXPECT_EQ(to_json(std::vector<Tag>{{"v1", "a"}, {"v2", "b"}}), R"([{"name":"v1","hash":"a"},{"name":"v2","hash":"b"}])");
  EXPECT_EQ(to_json(std::vector<Namespace>{{"a"}, {"b\\"}}), R"([{"name":"a"},{"name":"b\\"}])");
  EXPECT_EQ(to_json(std::vector<Namespace>{}), "[]");
  // Arrays that are too short and too long are worded differently: the short one names the record
  // and its member count, the long one asks for fewer elements.
  check({
      {outcome<Branch>, R"({"name": "main"})", "missing field `hash`"},
      {outcome<Branch>, R"(["main"])", "invalid length 1, expected struct Branch with 2 elements"},
      {outcome<Namespace>, R"([])", "invalid length 0, expected struct Namespace with 1 element"},
      {outcome<Namespace>, R"(["a", "b"])", "invalid length 2, expected fewer elements in array"},
      {outcome<Tag>, R"({"name": "v", "hash": false})", "hash: invalid type: boolean `false`, expected a string"},
      {outcome<Actor>, R"({"name": "A", "email": 3})", "email: invalid type: integer `3`, expected a string"},
  });
}

TEST(SmallRecords, ListDecodingNeedsASequence) {
  // A single object is not taken as a list of one. In a real list one bad entry fails the whole
  // call, and the path starts with its index.
  auto r = decode_list<Namespace>(doc(R"({"name": "a"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid type: map, expected a sequence");
  auto bad = decode_list<Namespace>(doc(R"([{"name": "a"}, {}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "[1]: missing field `name`");
}

}  // namespace
}  // namespace corvane::api
