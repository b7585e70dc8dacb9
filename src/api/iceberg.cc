#include "api/iceberg.h"

#include <array>

#include "api/decode_internal.h"
#include "api/iceberg_internal.h"
#include "api/json_text.h"

namespace corvane::api {
namespace {

using internal::FieldRule;
using internal::Json;
using internal::Presence;
using internal::repeated_key;
using internal::store;

const std::array<FieldRule<StorageCredential>, 2> kCredentialRules = {{
    {"prefix", {}, Presence::Required,
     [](const Json& v, StorageCredential& r) { return store(r.prefix, internal::read_string(v)); }},
    {"config", {}, Presence::Required,
     [](const Json& v, StorageCredential& r) { return store(r.config, internal::read_string_map(v)); }},
}};

Decoded<StorageCredential> read_credential(const OrderedJson& v) {
  static constexpr std::array<std::string_view, 2> kKeys = {"prefix", "config"};
  if (v.type == OrderedJson::Type::Object)
    if (auto key = repeated_key(v, kKeys)) return unexpected(internal::duplicate_field(*key));
  return internal::read_record(to_document(v), "StorageCredential", kCredentialRules);
}

Decoded<LoadTableResult> read_result(const OrderedJson& v) {
  static constexpr std::array<std::string_view, 4> kKeys = {"metadata-location", "metadata", "config",
                                                            "storage-credentials"};
  if (v.type != OrderedJson::Type::Object)
    return unexpected(internal::invalid_type(describe_found(v), "struct LoadTableResult"));
  if (auto key = repeated_key(v, kKeys)) return unexpected(internal::duplicate_field(*key));

  LoadTableResult out;
  bool has_metadata = false;
  for (const auto& [key, value] : v.members) {
    DecodeStatus st;
    if (key == "metadata-location") {
      st = store(out.metadata_location, internal::read_optional(to_document(value), internal::read_string));
    } else if (key == "metadata") {
      st = store(out.metadata, internal::read_table_metadata(value));
      has_metadata = true;
    } else if (key == "config") {
      st = store(out.config, internal::read_string_map(to_document(value)));
    } else if (key == "storage-credentials") {
      if (value.type == OrderedJson::Type::Null) continue;
      if (value.type != OrderedJson::Type::Array)
        return unexpected(internal::invalid_type(describe_found(value), "a sequence").under_key(key));
      std::vector<StorageCredential> credentials;
      for (size_t i = 0; i < value.elements.size(); ++i) {
        auto credential = read_credential(value.elements[i]);
        if (!credential) return unexpected(std::move(credential).error().under_index(i).under_key(key));
        credentials.push_back(std::move(credential).value());
      }
      out.storage_credentials = std::move(credentials);
    }
    if (!st) return unexpected(std::move(st).error().under_key(key));
  }
  if (!has_metadata) return unexpected(internal::missing_field("metadata"));
  return out;
}

}  // namespace

void serialize_register_table_request(std::string& out, const RegisterTableRequest& request) {
  JsonObjectWriter w(out);
  w.key("name"); write_json_string(out, request.name);
  w.key("metadata-location"); write_json_string(out, request.metadata_location);
  w.key("overwrite"); out += !request.overwrite ? "null" : (*request.overwrite ? "true" : "false");
}

Result<LoadTableResult, std::string> read_load_table_result(std::string_view body) {
  auto root = read_json_text(body);
  if (!root) return unexpected(std::move(root).error());
  auto result = read_result(*root);
  if (!result) return unexpected(result.error().to_string());
  return std::move(result).value();
}

}  // namespace corvane::api
