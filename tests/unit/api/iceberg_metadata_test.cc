// The table metadata of a load-table result must read as Iceberg table
// metadata of its format version before a registration counts as done.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/iceberg.h"
#include "api/iceberg_fixtures.h"

namespace corvane::api {
namespace {

using nlohmann::json;

json v2() { return json::parse(corvane::testing::kIcebergMetadataV2); }

json v3() {
  json m = v2();
  m["format-version"] = 3;
  m["next-row-id"] = 0;
  return m;
}

// Version 1 in its oldest form: one schema without an id, one partition
// spec as a bare field list, no table id, no sort orders.
json v1() {
  return json::parse(R"({"format-version":1,"location":"s3://b/t","last-updated-ms":1,"last-column-id":1,
      "schema":{"type":"struct","fields":[]},"partition-spec":[]})");
}

json with_snapshot(json m) {
  m["snapshots"] = json::parse(R"([{"snapshot-id":42,"timestamp-ms":1,"sequence-number":1,
      "manifest-list":"s3://b/t/m.avro","summary":{"operation":"append"}}])");
  m["current-snapshot-id"] = 42;
  return m;
}

// The metadata wrapped in a load-table result and read; "" when it reads,
// else the failure text.
std::string read(const json& metadata) {
  auto r = read_load_table_result(json{{"metadata", metadata}}.dump());
  return r ? "" : r.error();
}

TEST(IcebergMetadata, EachFormatVersionReadsItsSmallestForm) {
  struct Case {
    const char* name;
    json metadata;
  };
  json v1_lists = v1();
  v1_lists["table-uuid"] = "9c12d441-03fe-4693-9a96-a0705ddf69c1";
  v1_lists["schemas"] = json::parse(R"([{"type":"struct","schema-id":3,"fields":[]}])");
  v1_lists["current-schema-id"] = 3;
  v1_lists["partition-specs"] = json::parse(R"([{"spec-id":1,"fields":[]}])");
  v1_lists["default-spec-id"] = 1;
  json v1_other_keys = v1();
  v1_other_keys["last-sequence-number"] = "not read by version 1";
  json no_snapshot = v2();
  no_snapshot["current-snapshot-id"] = -1;
  json null_snapshot = v2();
  null_snapshot["current-snapshot-id"] = nullptr;
  const Case cases[] = {
      {"v1 single schema and spec", v1()},
      {"v1 lists", v1_lists},
      {"v1 ignores keys of later versions", v1_other_keys},
      {"v2", v2()},
      {"v3", v3()},
      {"v2 current snapshot", with_snapshot(v2())},
      {"v3 current snapshot", with_snapshot(v3())},
      {"no current snapshot as -1", no_snapshot},
      {"no current snapshot as null", null_snapshot},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.metadata), "") << c.name;

  auto kept = read_load_table_result(json{{"metadata", with_snapshot(v2())}}.dump());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->metadata.format_version, 2);
  EXPECT_EQ(kept->metadata.table_uuid.to_string(), "9c12d441-03fe-4693-9a96-a0705ddf69c1");
  EXPECT_EQ(kept->metadata.location, "s3://b/t");
  EXPECT_EQ(kept->metadata.document, with_snapshot(v2()));  // the object stays whole
  auto old = read_load_table_result(json{{"metadata", v1()}}.dump());
  ASSERT_TRUE(old);
  EXPECT_EQ(old->metadata.table_uuid, Uuid{});
}

TEST(IcebergMetadata, EveryRequiredKeyMustBeThere) {
  const char* v2_keys[] = {"format-version", "table-uuid", "location", "last-sequence-number", "last-updated-ms",
                           "last-column-id", "schemas", "current-schema-id", "partition-specs", "default-spec-id",
                           "last-partition-id", "sort-orders", "default-sort-order-id"};
  for (const char* key : v2_keys) {
    for (json m : {v2(), v3()}) {
      m.erase(key);
      EXPECT_EQ(read(m), std::string("metadata: missing field `") + key + "`") << key;
    }
  }
  json m = v3();
  m.erase("next-row-id");
  EXPECT_EQ(read(m), "metadata: missing field `next-row-id`");

  for (const char* key : {"location", "last-updated-ms", "last-column-id"}) {
    json old = v1();
    old.erase(key);
    EXPECT_EQ(read(old), std::string("metadata: missing field `") + key + "`") << key;
  }
  json no_schema = v1();
  no_schema.erase("schema");
  EXPECT_EQ(read(no_schema), "metadata: missing field `schemas`");
  json no_spec = v1();
  no_spec.erase("partition-spec");
  EXPECT_EQ(read(no_spec), "metadata: missing field `partition-specs`");

  json null_required = v2();
  null_required["location"] = nullptr;
  EXPECT_EQ(read(null_required), "metadata.location: invalid type: null, expected a string");
}

TEST(IcebergMetadata, EveryKeyPresentMustBeOfItsType) {
  const char* keys[] = {"table-uuid", "location", "last-sequence-number", "last-updated-ms", "last-column-id",
                        "schemas", "current-schema-id", "partition-specs", "default-spec-id", "last-partition-id",
                        "properties", "current-snapshot-id", "snapshots", "snapshot-log", "metadata-log",
                        "sort-orders", "default-sort-order-id", "refs", "statistics", "partition-statistics",
                        "next-row-id"};
  for (const char* key : keys) {
    json m = v3();
    m[key] = true;
    EXPECT_TRUE(read(m).starts_with(std::string("metadata.") + key + ": invalid type: boolean")) << read(m);
  }

  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"format version as text", [](json& m) { m["format-version"] = "2"; },
       R"(metadata.format-version: invalid type: string "2", expected i32)"},
      {"format version 7", [](json& m) { m["format-version"] = 7; },
       "metadata.format-version: invalid value: integer `7`, expected format version 1, 2 or 3"},
      {"format version 0", [](json& m) { m["format-version"] = 0; },
       "metadata.format-version: invalid value: integer `0`, expected format version 1, 2 or 3"},
      {"not a UUID", [](json& m) { m["table-uuid"] = "x"; }, "metadata.table-uuid: UUID parsing failed: "},
      {"int beyond 32 bits", [](json& m) { m["last-column-id"] = 4294967296; },
       "metadata.last-column-id: invalid value: integer `4294967296`, expected i32"},
      {"long as a float", [](json& m) { m["last-updated-ms"] = 1.5; },
       "metadata.last-updated-ms: invalid type: floating point `1.5`, expected i64"},
      {"property not text", [](json& m) { m["properties"] = {{"k", 1}}; },
       "metadata.properties.k: invalid type: integer `1`, expected a string"},
      {"metadata not an object", [](json& m) { m = json::array(); },
       "metadata: invalid type: sequence, expected struct TableMetadata"},
      {"schema without id", [](json& m) { m["schemas"][0].erase("schema-id"); },
       "metadata.schemas[0]: missing field `schema-id`"},
      {"schema without fields", [](json& m) { m["schemas"][0].erase("fields"); },
       "metadata.schemas[0]: missing field `fields`"},
      {"schema not an object", [](json& m) { m["schemas"][0] = 0; },
       "metadata.schemas[0]: invalid type: integer `0`, expected struct Schema"},
      {"spec id as text", [](json& m) { m["partition-specs"][0]["spec-id"] = "0"; },
       R"(metadata.partition-specs[0].spec-id: invalid type: string "0", expected i32)"},
      {"sort order without id", [](json& m) { m["sort-orders"][0].erase("order-id"); },
       "metadata.sort-orders[0]: missing field `order-id`"},
      {"snapshot without manifest list",
       [](json& m) {
         m = with_snapshot(m);
         m["snapshots"][0].erase("manifest-list");
       },
       "metadata.snapshots[0]: missing field `manifest-list`"},
  };
  for (const auto& c : cases) {
    json m = v3();
    c.change(m);
    EXPECT_TRUE(read(m).starts_with(c.error)) << c.name << ": " << read(m);
  }
}

TEST(IcebergMetadata, IdsMustReferToListedEntries) {
  struct Case {
    const char* name;
    json metadata;
    const char* key;
    int64_t id;
    const char* error;
  };
  const Case cases[] = {
      {"current schema", v2(), "current-schema-id", 5, "metadata.current-schema-id: no schema has the id 5"},
      {"default spec", v2(), "default-spec-id", 1, "metadata.default-spec-id: no partition spec has the id 1"},
      {"default sort order", v2(), "default-sort-order-id", 2,
       "metadata.default-sort-order-id: no sort order has the id 2"},
      {"current snapshot without snapshots", v2(), "current-snapshot-id", 42,
       "metadata.current-snapshot-id: no snapshot has the id 42"},
      {"current snapshot not listed", with_snapshot(v3()), "current-snapshot-id", 43,
       "metadata.current-snapshot-id: no snapshot has the id 43"},
      {"v1 single schema is 0", v1(), "current-schema-id", 1, "metadata.current-schema-id: no schema has the id 1"},
      {"v1 single spec is 0", v1(), "default-spec-id", 1, "metadata.default-spec-id: no partition spec has the id 1"},
      {"v1 unsorted only", v1(), "default-sort-order-id", 1,
       "metadata.default-sort-order-id: no sort order has the id 1"},
  };
  for (const auto& c : cases) {
    json m = c.metadata;
    m[c.key] = c.id;
    EXPECT_EQ(read(m), c.error) << c.name;
  }
}

TEST(IcebergMetadata, AKeyGivenTwiceIsRefused) {
  std::string text = corvane::testing::kIcebergMetadataV2;
  text.insert(1, R"("location":"s3://elsewhere",)");
  auto r = read_load_table_result(R"({"metadata":)" + text + "}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "metadata: duplicate field `location`");
}

}  // namespace
}  // namespace corvane::api
