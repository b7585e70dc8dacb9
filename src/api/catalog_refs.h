// Request builders for branches and tags: get, create, rename and delete.
//
// The name being renamed, read or deleted goes into the path; new names and
// source refs go into the JSON body, where a slash stays a slash.
#pragma once

#include <string_view>

#include "api/request.h"
#include "common/result.h"
#include "config/resolved_config.h"

namespace corvane::api {

/// GET the branch; the reply's data is a `Branch`.
Result<PreparedRequest> get_branch_request(std::string_view branch, const config::ResolvedConfig& config);
/// POST a new branch starting at `from_ref`; the reply's data is a `Branch`.
Result<PreparedRequest> create_branch_request(std::string_view branch_name, std::string_view from_ref,
                                              const config::ResolvedConfig& config);
/// PATCH the branch `branch` to the name `new_name`; the reply's data is a `Branch`.
Result<PreparedRequest> rename_branch_request(std::string_view branch, std::string_view new_name,
                                              const config::ResolvedConfig& config);
/// DELETE the branch; the reply's data is the deleted `Branch`.
Result<PreparedRequest> delete_branch_request(std::string_view branch, const config::ResolvedConfig& config);

/// POST a new tag at `from_ref`; the reply's data is a `Tag`.
Result<PreparedRequest> create_tag_request(std::string_view tag_name, std::string_view from_ref,
                                           const config::ResolvedConfig& config);
/// PATCH the tag `tag` to the name `new_name`; the reply's data is a `Tag`.
Result<PreparedRequest> rename_tag_request(std::string_view tag, std::string_view new_name,
                                           const config::ResolvedConfig& config);
/// GET the tag; the reply's data is a `Tag`.
Result<PreparedRequest> get_tag_request(std::string_view tag, const config::ResolvedConfig& config);

/// DELETE the tag; the reply's data is the deleted `Tag`.
Result<PreparedRequest> delete_tag_request(std::string_view tag, const config::ResolvedConfig& config);

}  // namespace corvane::api
