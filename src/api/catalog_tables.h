// Request builders for tables and namespaces: get and delete a table,
// create and delete a namespace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/catalog_common.h"
#include "api/request.h"
#include "common/result.h"
#include "config/resolved_config.h"

namespace corvane::api {

/// GET one table as seen from `ref`, optionally within `namespace_name`;
/// the reply's data is a `Table`.
Result<PreparedRequest> get_table_request(std::string_view table, std::string_view ref,
                                          const std::optional<std::string>& namespace_name,
                                          const config::ResolvedConfig& config);

/// DELETE a table on a branch; makes a commit, the reply's "ref" is the new head.
Result<PreparedRequest> delete_table_request(std::string_view table, std::string_view branch,
                                             const std::optional<std::string>& namespace_name,
                                             const CommitOptions& options, const config::ResolvedConfig& config);

/// GET one namespace as seen from `ref`; the reply's data is a `Namespace`.
Result<PreparedRequest> get_namespace_request(std::string_view namespace_name, std::string_view ref,
                                              const config::ResolvedConfig& config);

/// POST a new namespace on a branch; the reply's data is a `Namespace`.
Result<PreparedRequest> create_namespace_request(std::string_view namespace_name, std::string_view branch,
                                                 const CommitOptions& options,
                                                 const config::ResolvedConfig& config);

/// DELETE a namespace from a branch; the reply's "ref" is the new head.
Result<PreparedRequest> delete_namespace_request(std::string_view namespace_name, std::string_view branch,
                                                 const CommitOptions& options,
                                                 const config::ResolvedConfig& config);

}  // namespace corvane::api
