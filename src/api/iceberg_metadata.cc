#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "api/decode_internal.h"
#include "api/iceberg_internal.h"

namespace corvane::api::internal {
namespace {

// What one format version asks of a key. A key that a version does not
// define is not read at all: that version's readers ignore it.
enum class Need : uint8_t { Required, Optional, Unused };
constexpr Need R = Need::Required;
constexpr Need O = Need::Optional;
constexpr Need U = Need::Unused;

enum class Shape : uint8_t { Int, Long, String, Uuid, StringMap, Object, List };

struct KeyRule {
  std::string_view key;
  Shape shape;
  std::array<Need, 3> need;  // format versions 1, 2 and 3
};

constexpr int kLatestFormatVersion = 3;

// The table metadata as the Iceberg table format defines it. Version 1
// tables wrote a single "schema" and "partition-spec"; which of the old and
// new forms must be there is decided in read_table_metadata.
constexpr std::array<KeyRule, 23> kMetadataKeys = {{
    {"table-uuid", Shape::Uuid, {O, R, R}},
    {"location", Shape::String, {R, R, R}},
    {"last-sequence-number", Shape::Long, {U, R, R}},
    {"last-updated-ms", Shape::Long, {R, R, R}},
    {"last-column-id", Shape::Int, {R, R, R}},
    {"schema", Shape::Object, {O, U, U}},
    {"schemas", Shape::List, {O, R, R}},
    {"current-schema-id", Shape::Int, {O, R, R}},
    {"partition-spec", Shape::List, {O, U, U}},
    {"partition-specs", Shape::List, {O, R, R}},
    {"default-spec-id", Shape::Int, {O, R, R}},
    {"last-partition-id", Shape::Int, {O, R, R}},
    {"properties", Shape::StringMap, {O, O, O}},
    {"current-snapshot-id", Shape::Long, {O, O, O}},
    {"snapshots", Shape::List, {O, O, O}},
    {"snapshot-log", Shape::List, {O, O, O}},
    {"metadata-log", Shape::List, {O, O, O}},
    {"sort-orders", Shape::List, {O, R, R}},
    {"default-sort-order-id", Shape::Int, {O, R, R}},
    {"refs", Shape::Object, {U, O, O}},
    {"statistics", Shape::List, {O, O, O}},
    {"partition-statistics", Shape::List, {O, O, O}},
    {"next-row-id", Shape::Long, {U, U, R}},
}};

// The elements of the lists that the metadata's ids point into.
constexpr std::array<KeyRule, 2> kSchemaKeys = {{
    {"schema-id", Shape::Int, {O, R, R}},
    {"fields", Shape::List, {R, R, R}},
}};
constexpr std::array<KeyRule, 2> kSpecKeys = {{
    {"spec-id", Shape::Int, {R, R, R}},
    {"fields", Shape::List, {R, R, R}},
}};
constexpr std::array<KeyRule, 2> kSortOrderKeys = {{
    {"order-id", Shape::Int, {R, R, R}},
    {"fields", Shape::List, {R, R, R}},
}};
constexpr std::array<KeyRule, 7> kSnapshotKeys = {{
    {"snapshot-id", Shape::Long, {R, R, R}},
    {"parent-snapshot-id", Shape::Long, {O, O, O}},
    {"sequence-number", Shape::Long, {U, R, R}},
    {"timestamp-ms", Shape::Long, {R, R, R}},
    {"manifest-list", Shape::String, {O, R, R}},
    {"summary", Shape::Object, {O, R, R}},
    {"schema-id", Shape::Int, {O, O, O}},
}};

template <class T>
DecodeStatus shape_of(const Decoded<T>& read) {
  if (!read) return unexpected(read.error());
  return {};
}

DecodeStatus check_shape(const Json& v, Shape shape) {
  switch (shape) {
    case Shape::Int: return shape_of(read_integer<int32_t>(v));
    case Shape::Long: return shape_of(read_integer<int64_t>(v));
    case Shape::String: return shape_of(read_string(v));
    case Shape::Uuid: return shape_of(read_uuid(v));
    case Shape::StringMap: return shape_of(read_string_map(v));
    case Shape::Object:
      if (!v.is_object()) return unexpected(invalid_type(describe_found(v), "a map"));
      return {};
    case Shape::List:
      if (!v.is_array()) return unexpected(invalid_type(describe_found(v), "a sequence"));
      return {};
  }
  return {};
}

bool present(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

// Checks an object's keys against the rules of one format version: a required
// key is there and not null, a key present is of its type; an optional key
// may be null, which counts as absent.
DecodeStatus check_keys(const Json& object, std::span<const KeyRule> rules, int version, std::string_view what) {
  if (!object.is_object()) return unexpected(invalid_type(describe_found(object), what));
  for (const auto& rule : rules) {
    const Need need = rule.need[version - 1];
    if (need == Need::Unused) continue;
    auto it = object.find(rule.key);
    if (it == object.end() || (it->is_null() && need == Need::Optional)) {
      if (need == Need::Required) return unexpected(missing_field(rule.key));
      continue;
    }
    auto st = check_shape(*it, rule.shape);
    if (!st) return unexpected(std::move(st).error().under_key(std::string(rule.key)));
  }
  return {};
}

// Checks each element of the list under `key` and returns the ids they carry
// under `id_key` (0 for an element without one, as version 1 schemas may be).
// An absent list has no ids.
Decoded<std::vector<int64_t>> element_ids(const Json& metadata, std::string_view key, std::span<const KeyRule> rules,
                                          int version, std::string_view what) {
  std::vector<int64_t> ids;
  if (!present(metadata, key)) return ids;
  const Json& list = metadata.at(key);
  const std::string_view id_key = rules.front().key;
  for (size_t i = 0; i < list.size(); ++i) {
    auto st = check_keys(list[i], rules, version, what);
    if (!st) return unexpected(std::move(st).error().under_index(i).under_key(std::string(key)));
    ids.push_back(present(list[i], id_key) ? list[i].at(id_key).get<int64_t>() : 0);
  }
  return ids;
}

// An id the metadata refers to by `key`, when given, must be one of `ids`.
DecodeStatus check_reference(const Json& metadata, std::string_view key, const std::vector<int64_t>& ids,
                             std::string_view what) {
  if (!present(metadata, key)) return {};
  const int64_t id = metadata.at(key).get<int64_t>();
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return {};
  return unexpected(failure(fmt::format("no {} has the id {}", what, id)).under_key(std::string(key)));
}

Decoded<int> read_format_version(const Json& metadata) {
  if (!metadata.contains("format-version")) return unexpected(missing_field("format-version"));
  auto version = read_integer<int32_t>(metadata.at("format-version"));
  if (!version) return unexpected(std::move(version).error().under_key("format-version"));
  if (*version < 1 || *version > kLatestFormatVersion) {
    return unexpected(invalid_value(fmt::format("integer `{}`", *version), "format version 1, 2 or 3")
                          .under_key("format-version"));
  }
  return *version;
}

// The ids a version 1 table's metadata may refer to when it carries only the
// old single forms: the one schema (its id, else 0), the one partition spec
// (0), and the unsorted order (0) when it lists no sort orders.
DecodeStatus check_version1_forms(const Json& metadata) {
  if (!present(metadata, "schemas") && !present(metadata, "schema")) return unexpected(missing_field("schemas"));
  if (!present(metadata, "partition-specs") && !present(metadata, "partition-spec"))
    return unexpected(missing_field("partition-specs"));
  if (!present(metadata, "schemas")) {
    auto st = check_keys(metadata.at("schema"), kSchemaKeys, 1, "struct Schema");
    if (!st) return unexpected(std::move(st).error().under_key("schema"));
  }
  return {};
}

DecodeStatus check_references(const Json& metadata, int version) {
  CRV_ASSIGN_OR_RETURN(auto schemas, element_ids(metadata, "schemas", kSchemaKeys, version, "struct Schema"));
  CRV_ASSIGN_OR_RETURN(auto specs, element_ids(metadata, "partition-specs", kSpecKeys, version, "struct PartitionSpec"));
  CRV_ASSIGN_OR_RETURN(auto orders, element_ids(metadata, "sort-orders", kSortOrderKeys, version, "struct SortOrder"));
  CRV_ASSIGN_OR_RETURN(auto snapshots, element_ids(metadata, "snapshots", kSnapshotKeys, version, "struct Snapshot"));
  if (version == 1) {
    if (!present(metadata, "schemas")) {
      const Json& schema = metadata.at("schema");
      schemas.push_back(present(schema, "schema-id") ? schema.at("schema-id").get<int64_t>() : 0);
    }
    if (!present(metadata, "partition-specs")) specs.push_back(0);
    if (!present(metadata, "sort-orders")) orders.push_back(0);
  }
  CRV_TRY(check_reference(metadata, "current-schema-id", schemas, "schema"));
  CRV_TRY(check_reference(metadata, "default-spec-id", specs, "partition spec"));
  CRV_TRY(check_reference(metadata, "default-sort-order-id", orders, "sort order"));
  // -1 is how older writers said "no current snapshot".
  if (present(metadata, "current-snapshot-id") && metadata.at("current-snapshot-id").get<int64_t>() != -1)
    CRV_TRY(check_reference(metadata, "current-snapshot-id", snapshots, "snapshot"));
  return {};
}

}  // namespace

std::optional<std::string_view> repeated_key(const OrderedJson& object, std::span<const std::string_view> keys) {
  std::vector<bool> seen(keys.size());
  for (const auto& member : object.members) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (member.key != keys[i]) continue;
      if (seen[i]) return keys[i];
      seen[i] = true;
    }
  }
  return std::nullopt;
}

Decoded<IcebergTableMetadata> read_table_metadata(const OrderedJson& value) {
  if (value.type != OrderedJson::Type::Object)
    return unexpected(invalid_type(describe_found(value), "struct TableMetadata"));
  std::array<std::string_view, kMetadataKeys.size() + 1> known{"format-version"};
  std::transform(kMetadataKeys.begin(), kMetadataKeys.end(), known.begin() + 1, [](const KeyRule& r) { return r.key; });
  if (auto key = repeated_key(value, known)) return unexpected(duplicate_field(*key));

  Json document = to_document(value);
  CRV_ASSIGN_OR_RETURN(int version, read_format_version(document));
  CRV_TRY(check_keys(document, kMetadataKeys, version, "struct TableMetadata"));
  if (version == 1) CRV_TRY(check_version1_forms(document));
  CRV_TRY(check_references(document, version));

  IcebergTableMetadata out;
  out.format_version = version;
  // Version 1 tables may have no id; theirs stays the nil UUID.
  if (present(document, "table-uuid")) out.table_uuid = *read_uuid(document.at("table-uuid"));
  out.location = document.at("location").get<std::string>();
  out.document = std::move(document);
  return out;
}

}  // namespace corvane::api::internal
