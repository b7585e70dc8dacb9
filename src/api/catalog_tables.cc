/*
 * Builds the requests for single tables and namespaces. Reads take a ref, and the name is looked
 * up below it; changes take a branch and carry commit options in a JSON body, written by
 * write_commit_options. For tables the namespace is a separate query parameter, while for
 * namespaces the name itself is in the path or, on creation, in the body.
 */
#include "api/catalog_tables.h"

namespace corvane::api {

Result<PreparedRequest> get_table_request(std::string_view table, std::string_view ref,
                                          const std::optional<std::string>& namespace_name,
                                          const config::ResolvedConfig& config) {
  // Path values go from the outside in, ref before table, which is the reverse of the parameter
  // order. Both are string views, so swapping them would still compile.
  return catalog_request(HttpMethod::Get, kRefTablePath, {ref, table}, config,
                         QueryString().add("namespace", namespace_name).text());
}

Result<PreparedRequest> delete_table_request(std::string_view table, std::string_view branch,
                                             const std::optional<std::string>& namespace_name,
                                             const CommitOptions& options, const config::ResolvedConfig& config) {
  // The commit options are the whole body of this DELETE; what is deleted is named by the path and
  // the query.
  JsonBodyWriter body;
  write_commit_options(body, options);
  return with_json_body(catalog_request(HttpMethod::Delete, kBranchTablePath, {branch, table}, config,
                                        QueryString().add("namespace", namespace_name).text()),
                        body.finish());
}

Result<PreparedRequest> get_namespace_request(std::string_view namespace_name, std::string_view ref,
                                              const config::ResolvedConfig& config) {
  return catalog_request(HttpMethod::Get, kRefNamespacePath, {ref, namespace_name}, config);
}

Result<PreparedRequest> create_namespace_request(std::string_view namespace_name, std::string_view branch,
                                                 const CommitOptions& options,
                                                 const config::ResolvedConfig& config) {
  // The new name and the commit options share one JSON object, so both are written before finish()
  // is called on it.
  JsonBodyWriter body;
  body.string("namespace_name", namespace_name);
  write_commit_options(body, options);
  return with_json_body(catalog_request(HttpMethod::Post, kBranchNamespacesPath, {branch}, config),
                        body.finish());
}

Result<PreparedRequest> delete_namespace_request(std::string_view namespace_name, std::string_view branch,
                                                 const CommitOptions& options,
                                                 const config::ResolvedConfig& config) {
  JsonBodyWriter body;
  write_commit_options(body, options);
  return with_json_body(
      catalog_request(HttpMethod::Delete, kBranchNamespacePath, {branch, namespace_name}, config),
      body.finish());
}

}  // namespace corvane::api
