/*
 * Turns listing arguments into a prepared GET request. A builder puts its own filters into a fresh
 * QueryString, lets finish_query append the page parameters, and hands the resulting text to
 * catalog_request with a path constant. Namespaces, tables and commits are listed below a ref,
 * which fills the path; branches and tags have no such value. No state is kept between calls, so
 * another page means building the request again with a different `page`.
 */
#include "api/catalog_lists.h"

#include "api/catalog_common.h"

namespace corvane::api {
namespace {

// Every listing ends its query with the page it wants.
std::string finish_query(QueryString& query, const PageRequest& page) {
  // Works on the caller's query in place and returns its text, so filters have to be added before
  // this call to be part of the request.
  return query.add("pagination_token", page.pagination_token).add("max_records", page.max_records).text();
}

}  // namespace

Result<PreparedRequest> list_namespaces_request(const ListNamespacesArgs& args,
                                                const config::ResolvedConfig& config) {
  QueryString query;
  query.add("filter_by_name", args.filter_by_name);
  return catalog_request(HttpMethod::Get, kRefNamespacesPath, {args.ref}, config, finish_query(query, args.page));
}

Result<PreparedRequest> list_tables_request(const ListTablesArgs& args, const config::ResolvedConfig& config) {
  QueryString query;
  query.add("filter_by_name", args.filter_by_name).add("filter_by_namespace", args.filter_by_namespace);
  return catalog_request(HttpMethod::Get, kRefTablesPath, {args.ref}, config, finish_query(query, args.page));
}

Result<PreparedRequest> list_commits_request(const ListCommitsArgs& args, const config::ResolvedConfig& config) {
  QueryString query;
  // Commit filters are converted first and then written into the same query that takes the page
  // parameters.
  serialize_commit_filters(commit_filter_query(args.filters), query);
  return catalog_request(HttpMethod::Get, kCommitsPath, {args.ref}, config, finish_query(query, args.page));
}

Result<PreparedRequest> list_branches_request(const ListBranchesArgs& args, const config::ResolvedConfig& config) {
  QueryString query;
  query.add("filter_by_name", args.filter_by_name).add("filter_by_user", args.filter_by_user);
  return catalog_request(HttpMethod::Get, kBranchesPath, {}, config, finish_query(query, args.page));
}

Result<PreparedRequest> list_tags_request(const ListTagsArgs& args, const config::ResolvedConfig& config) {
  QueryString query;
  query.add("filter_by_name", args.filter_by_name);
  return catalog_request(HttpMethod::Get, kTagsPath, {}, config, finish_query(query, args.page));
}

}  // namespace corvane::api
