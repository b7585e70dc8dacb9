// Reading the Iceberg table metadata inside a load-table result.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "api/decode.h"
#include "api/iceberg.h"
#include "api/json_text.h"

namespace corvane::api::internal {

/// Reads a value as Iceberg table metadata of format version 1, 2 or 3: the
/// keys that version requires, each of its type, and the ids the metadata
/// refers to (current schema, default partition spec, default sort order,
/// current snapshot) present among the lists they point into. Keys of another
/// version are not looked at. The whole object is kept in `document`.
Decoded<IcebergTableMetadata> read_table_metadata(const OrderedJson& value);

/// A key of `keys` that occurs twice in the object's text, if any: these
/// objects are read field by field, and a repeated field is refused.
std::optional<std::string_view> repeated_key(const OrderedJson& object, std::span<const std::string_view> keys);

}  // namespace corvane::api::internal
