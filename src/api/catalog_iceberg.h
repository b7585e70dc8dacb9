// The request that registers an existing Iceberg table with the service's
// Iceberg REST catalog, which lives beside the catalog API under "/iceberg/v1/".
#pragma once

#include <optional>
#include <string>

#include "api/request.h"
#include "common/result.h"
#include "config/resolved_config.h"

namespace corvane::api {

struct RegisterTableArgs {
  /// Name of the table to create.
  std::string name;
  /// URI of the existing table's Iceberg metadata JSON file.
  std::string metadata_location;
  /// The Iceberg catalog prefix: the branch the table is registered on.
  std::string prefix;
  std::string namespace_name;
  /// Whether a table of that name is replaced; sent as null when absent.
  std::optional<bool> overwrite;
};

/// POST the registration; the reply is a `LoadTableResult` (no envelope).
/// Branch and namespace are each one percent-encoded path segment, so a "/"
/// or ".." inside them cannot reach another part of the catalog.
Result<PreparedRequest> register_table_request(const RegisterTableArgs& args, const config::ResolvedConfig& config);

}  // namespace corvane::api
