// Table listings shared by the table and branch commands. Kept apart from
// the table command's handler, which also starts jobs: the branch command
// lives in the program module without the job service, and must not pull it in.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "api/catalog_client.h"
#include "api/records.h"
#include "cli/app/context.h"
#include "common/result.h"

namespace corvane::cli {

/// Prints every table a listing yields: one compact JSON array with
/// `--output json`, else the aligned columns NAMESPACE, NAME and KIND. Nothing
/// is printed when a page fails; that page's error is returned.
Status print_tables(const CommandContext& ctx, api::TablePaginator& pager);

/// All tables of a reference, by full name ("namespace.name"); a later table
/// of the same full name replaces an earlier one.
Result<std::map<std::string, api::Table>> collect_tables_by_name(const CommandContext& ctx, const std::string& ref,
                                                                  const std::optional<std::string>& namespace_filter);

}  // namespace corvane::cli
