// Merge and revert request builders, the commit filters of a commit listing,
// and the subject and body lines of a commit message.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/catalog_common.h"
#include "api/records.h"
#include "api/request.h"
#include "common/result.h"
#include "config/resolved_config.h"

namespace corvane::api {

struct MergeArgs {
  std::string source_ref;
  std::string target_branch;
  std::optional<std::string> commit_message;
  CommitOptions options;
};

/// POST a merge of `source_ref` into `target_branch`; the reply's "ref" is
/// the merge commit.
Result<PreparedRequest> merge_branch_request(const MergeArgs& args, const config::ResolvedConfig& config);

struct RevertArgs {
  std::string table;
  /// The ref whose state of the table is restored.
  std::string source_ref;
  std::string target_branch;
  /// Whether a table of that name already on the target branch is replaced.
  bool replace = false;
  CommitOptions options;
};

/// POST a revert of one table on `target_branch` to its state at `source_ref`.
Result<PreparedRequest> revert_table_request(const RevertArgs& args, const config::ResolvedConfig& config);

/// The filters of a commit listing as the caller gives them. The texts pass
/// through unchanged for the service to interpret (plain texts or regular
/// expressions, dates as formed by the caller, "filter" in CEL).
struct CommitListFilters {
  std::optional<std::string> message;
  std::optional<std::string> author_username;
  std::optional<std::string> author_name;
  std::optional<std::string> author_email;
  std::optional<std::string> authored_date;
  std::optional<std::string> authored_date_start_at;
  std::optional<std::string> authored_date_end_at;
  std::optional<std::string> parent_hash;
  /// Sent as one JSON object text; an empty map is still sent ("{}").
  std::optional<std::map<std::string, std::string>> properties;
  std::optional<std::string> filter;
};

/// The filters as they go into the query, under keys of the same names.
struct CommitFilters {
  std::optional<std::string> filter_by_message;
  std::optional<std::string> filter_by_author_username;
  std::optional<std::string> filter_by_author_name;
  std::optional<std::string> filter_by_author_email;
  std::optional<std::string> filter_by_authored_date;
  std::optional<std::string> filter_by_authored_date_start_at;
  std::optional<std::string> filter_by_authored_date_end_at;
  std::optional<std::string> filter_by_parent_hash;
  std::optional<std::string> filter_by_properties;
  std::optional<std::string> filter;
};

/// Turns the caller's filters into query values; the properties map becomes
/// the text of a compact JSON object.
CommitFilters commit_filter_query(const CommitListFilters& filters);

/// Appends each present filter to `query`, in the listing's key order.
void serialize_commit_filters(const CommitFilters& filters, QueryString& query);

/// The first line of a commit message, trimmed; none when there is no
/// message or the line is blank.
std::optional<std::string_view> commit_subject(const std::optional<std::string>& message);

/// Everything after the first line of a commit message, trimmed; none when
/// there is no message, no second line, or only white space after it.
std::optional<std::string_view> commit_message_body(const std::optional<std::string>& message);

inline std::optional<std::string_view> commit_subject(const Commit& commit) {
  return commit_subject(commit.message);
}
inline std::optional<std::string_view> commit_message_body(const Commit& commit) {
  return commit_message_body(commit.message);
}

}  // namespace corvane::api
