/*
 * Builds the requests that read, create, rename and delete branches and tags. Reads and deletes
 * are a single catalog_request with the existing name as the path's value. Creates go to the
 * collection path, which has no name to fill in, and renames go to the item path; both pass the
 * started request through with_json_body, which attaches the finished body.
 */
#include "api/catalog_refs.h"

#include "api/catalog_common.h"

namespace corvane::api {

Result<PreparedRequest> get_branch_request(std::string_view branch, const config::ResolvedConfig& config) {
  return catalog_request(HttpMethod::Get, kBranchPath, {branch}, config);
}

Result<PreparedRequest> create_branch_request(std::string_view branch_name, std::string_view from_ref,
                                              const config::ResolvedConfig& config) {
  // Both names travel in the body, so the path needs no values and start_request is enough.
  return with_json_body(start_request(HttpMethod::Post, kBranchesPath, config),
                        JsonBodyWriter().string("branch_name", branch_name).string("from_ref", from_ref).finish());
}

Result<PreparedRequest> rename_branch_request(std::string_view branch, std::string_view new_name,
                                              const config::ResolvedConfig& config) {
  // The old name selects the branch through the path and the new one is the whole body: renaming
  // `dev` to `test` fills the path with `dev` and sends {"branch_name": "test"}.
  return with_json_body(catalog_request(HttpMethod::Patch, kBranchPath, {branch}, config),
                        JsonBodyWriter().string("branch_name", new_name).finish());
}

Result<PreparedRequest> delete_branch_request(std::string_view branch, const config::ResolvedConfig& config) {
  return catalog_request(HttpMethod::Delete, kBranchPath, {branch}, config);
}

Result<PreparedRequest> create_tag_request(std::string_view tag_name, std::string_view from_ref,
                                           const config::ResolvedConfig& config) {
  return with_json_body(start_request(HttpMethod::Post, kTagsPath, config),
                        JsonBodyWriter().string("tag_name", tag_name).string("from_ref", from_ref).finish());
}

Result<PreparedRequest> rename_tag_request(std::string_view tag, std::string_view new_name,
                                           const config::ResolvedConfig& config) {
  // Same shape as the branch rename, but the body key has to be "tag_name".
  return with_json_body(catalog_request(HttpMethod::Patch, kTagsItemPath, {tag}, config),
                        JsonBodyWriter().string("tag_name", new_name).finish());
}

Result<PreparedRequest> get_tag_request(std::string_view tag, const config::ResolvedConfig& config) {
  return catalog_request(HttpMethod::Get, kTagsItemPath, {tag}, config);
}

Result<PreparedRequest> delete_tag_request(std::string_view tag, const config::ResolvedConfig& config) {
  return catalog_request(HttpMethod::Delete, kTagsItemPath, {tag}, config);
}

}  // namespace corvane::api
