// What the catalog request builders share: the path templates of the
// catalog API and the commit options that every committing write carries.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/request.h"
#include "common/result.h"
#include "config/resolved_config.h"

namespace corvane::api {

// Each "{}" takes one argument, encoded as a single path segment.
inline constexpr std::string_view kTagsPath = "/catalog/v0/tags";
inline constexpr std::string_view kBranchesPath = "/catalog/v0/branches";
inline constexpr std::string_view kTagsItemPath = "/catalog/v0/tags/{}";
inline constexpr std::string_view kBranchPath = "/catalog/v0/branches/{}";
inline constexpr std::string_view kRefTablePath = "/catalog/v0/refs/{}/tables/{}";
inline constexpr std::string_view kBranchTablePath = "/catalog/v0/branches/{}/tables/{}";
inline constexpr std::string_view kBranchNamespacesPath = "/catalog/v0/branches/{}/namespaces";
inline constexpr std::string_view kBranchNamespacePath = "/catalog/v0/branches/{}/namespaces/{}";
inline constexpr std::string_view kTableRevertPath = "/catalog/v0/refs/{}/tables/{}/revert/{}";
inline constexpr std::string_view kRefMergePath = "/catalog/v0/refs/{}/merge/{}";
inline constexpr std::string_view kRefTablesPath = "/catalog/v0/refs/{}/tables";
inline constexpr std::string_view kRefNamespacesPath = "/catalog/v0/refs/{}/namespaces";
inline constexpr std::string_view kRefNamespacePath = "/catalog/v0/refs/{}/namespaces/{}";
inline constexpr std::string_view kCommitsPath = "/catalog/v0/refs/{}/commits";
inline constexpr std::string_view kIcebergRegisterPath = "/iceberg/v1/{}/namespaces/{}/register";

/// What a write that makes a commit carries besides its own arguments.
struct CommitOptions {
  /// The commit's body text; left out of the request when absent.
  std::optional<std::string> commit_body;
  /// Written in ascending key order; left out of the request when empty.
  std::map<std::string, std::string> commit_properties;
};

/// Starts a catalog request: the template filled with encoded segments,
/// then `query` as written (a `QueryString` text, or nothing).
Result<PreparedRequest> catalog_request(HttpMethod method, std::string_view path_template,
                                        std::initializer_list<std::string_view> segments,
                                        const config::ResolvedConfig& config, std::string_view query = "");

/// Attaches a JSON body to a request that was built.
Result<PreparedRequest> with_json_body(Result<PreparedRequest> request, std::string body);

/// Adds "commit_body" and "commit_properties" to a request body, each only
/// when it has something to say.
inline JsonBodyWriter& write_commit_options(JsonBodyWriter& body, const CommitOptions& options) {
  return body.optional_string("commit_body", options.commit_body)
      .string_map("commit_properties", options.commit_properties);
}

}  // namespace corvane::api
