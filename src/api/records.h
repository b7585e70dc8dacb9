// The records of the catalog REST API: references, branches, tags,
// namespaces, commits and tables, as read from replies and as written for
// `--output json`.
//
// Records are plain values. Reading goes through the decoding layer
// (decode<T>, decode_list<T>); writing appends compact JSON with every key
// in declaration order, absent values as null, maps in ascending key order
// and instants as RFC 3339 UTC text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/decode.h"
#include "api/json_text.h"
#include "common/uuid.h"
#include "common/instant.h"

namespace corvane::api {

using corvane::Uuid;

/// One point in the catalog's history: the head of a branch, a tag, or a bare
/// commit that no branch or tag names. Names and hashes are kept as sent,
/// unvalidated.
struct CatalogRef {
  enum class Kind : uint8_t { Branch = 0, Tag = 1, Detached = 2 };

  Kind kind = Kind::Branch;
  std::string name;  ///< the branch or tag name; always empty for Detached
  std::string hash;

  static CatalogRef branch(std::string name, std::string hash) { return {Kind::Branch, std::move(name), std::move(hash)}; }
  static CatalogRef tag(std::string name, std::string hash) { return {Kind::Tag, std::move(name), std::move(hash)}; }
  static CatalogRef detached(std::string hash) { return {Kind::Detached, {}, std::move(hash)}; }

  friend bool operator==(const CatalogRef&, const CatalogRef&) = default;
};

/// "BRANCH", "TAG" or "DETACHED": the value of a reference's "type" key.
std::string_view kind_text(CatalogRef::Kind kind);

/// The diagnostic form: `Branch { name: "main", hash: "abc" }`, `Detached { hash: "abc" }`.
std::string debug_string(const CatalogRef& ref);

struct Branch {
  std::string name;
  std::string hash;
  friend bool operator==(const Branch&, const Branch&) = default;
};

struct Tag {
  std::string name;
  std::string hash;
  friend bool operator==(const Tag&, const Tag&) = default;
};

struct Namespace {
  std::string name;
  friend bool operator==(const Namespace&, const Namespace&) = default;
};

/// A person named in a commit.
struct Actor {
  std::string name;
  std::optional<std::string> email;
  friend bool operator==(const Actor&, const Actor&) = default;
};

/// One entry of a reference's history. The dates arrive with an offset and
/// are held in UTC; the offset is not kept.
struct Commit {
  CatalogRef ref;
  std::optional<std::string> message;
  std::vector<Actor> authors;
  Instant authored_date;
  Actor committer;
  Instant committed_date;
  CatalogRef parent_ref;
  std::vector<std::string> parent_hashes;
  std::map<std::string, std::string> properties;
  std::vector<Actor> signed_off_by;
  friend bool operator==(const Commit&, const Commit&) = default;
};

enum class TableKind : uint8_t { Table = 0, ExternalTable = 1 };

/// "TABLE" or "EXTERNAL_TABLE".
std::string_view kind_text(TableKind kind);

/// One column of a table's schema.
struct TableField {
  int32_t id = 0;
  std::string name;
  bool required = false;
  std::string type;  ///< as the service spells it
  friend bool operator==(const TableField&, const TableField&) = default;
};

struct PartitionField {
  std::string name;
  std::string transform;  ///< as the service spells it ("identity", "day", ...)
  friend bool operator==(const PartitionField&, const PartitionField&) = default;
};

struct Table {
  Uuid id;
  std::string name;
  std::string namespace_;  ///< the key "namespace"; the word is reserved in C++
  TableKind kind = TableKind::Table;
  std::optional<uint64_t> records;
  std::optional<uint64_t> size;
  Instant last_updated_at;  ///< millisecond resolution; also read from "last_updated_ms"
  std::vector<TableField> fields;
  std::optional<uint32_t> snapshots;
  std::vector<PartitionField> partitions;
  std::string metadata_location;
  std::optional<int64_t> current_snapshot_id;
  std::optional<int32_t> current_schema_id;
  std::map<std::string, std::string> properties;
  friend bool operator==(const Table&, const Table&) = default;
};

// ---------------------------------------------------------------- reading

/// A reference inside a record or an error detail: the kind must be a string,
/// and a failure of the kind value adds the segment "type" (or "[0]").
template <>
Decoded<CatalogRef> decode<CatalogRef>(const nlohmann::json& value);
template <>
Decoded<Branch> decode<Branch>(const nlohmann::json& value);
template <>
Decoded<Tag> decode<Tag>(const nlohmann::json& value);
template <>
Decoded<Namespace> decode<Namespace>(const nlohmann::json& value);
template <>
Decoded<Actor> decode<Actor>(const nlohmann::json& value);
template <>
Decoded<Commit> decode<Commit>(const nlohmann::json& value);
template <>
Decoded<Table> decode<Table>(const nlohmann::json& value);

// ---------------------------------------------------------------- writing

void write_json(std::string& out, const CatalogRef& ref);
void write_json(std::string& out, const Branch& branch);
void write_json(std::string& out, const Tag& tag);
void write_json(std::string& out, const Namespace& ns);
void write_json(std::string& out, const Actor& actor);
void write_json(std::string& out, const Commit& commit);
void write_json(std::string& out, const TableField& field);
void write_json(std::string& out, const PartitionField& field);
void write_json(std::string& out, const Table& table);
/// An instant as a JSON string of its RFC 3339 UTC text.
void write_json(std::string& out, const Instant& instant);

}  // namespace corvane::api
