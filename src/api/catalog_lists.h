// Request builders of the five paginated catalog listings.
//
// Each listing's arguments carry its filters and the page wanted (token and
// "max_records"); the `Paginator` fills in the page for every request after
// the first.
#pragma once

#include <optional>
#include <string>

#include "api/catalog_commits.h"
#include "api/paginator.h"
#include "api/request.h"
#include "common/result.h"
#include "config/resolved_config.h"

namespace corvane::api {

struct ListNamespacesArgs {
  std::string ref;
  std::optional<std::string> filter_by_name;
  PageRequest page;
};

struct ListTablesArgs {
  std::string ref;
  std::optional<std::string> filter_by_name;
  std::optional<std::string> filter_by_namespace;
  PageRequest page;
};

struct ListCommitsArgs {
  std::string ref;
  CommitListFilters filters;
  PageRequest page;
};

struct ListBranchesArgs {
  std::optional<std::string> filter_by_name;
  std::optional<std::string> filter_by_user;
  PageRequest page;
};

struct ListTagsArgs {
  std::optional<std::string> filter_by_name;
  PageRequest page;
};

/// GET a page of the namespaces of a ref; the reply's data is a list of `Namespace`.
Result<PreparedRequest> list_namespaces_request(const ListNamespacesArgs& args, const config::ResolvedConfig& config);
/// GET a page of the tables of a ref; the reply's data is a list of `Table`.
Result<PreparedRequest> list_tables_request(const ListTablesArgs& args, const config::ResolvedConfig& config);
/// GET a page of the commits of a ref; the reply's data is a list of `Commit`.
Result<PreparedRequest> list_commits_request(const ListCommitsArgs& args, const config::ResolvedConfig& config);
/// GET a page of the branches; the reply's data is a list of `Branch`.
Result<PreparedRequest> list_branches_request(const ListBranchesArgs& args, const config::ResolvedConfig& config);
/// GET a page of the tags; the reply's data is a list of `Tag`.
Result<PreparedRequest> list_tags_request(const ListTagsArgs& args, const config::ResolvedConfig& config);

}  // namespace corvane::api
