// Catalog calls: build a request, send it on the owner's `RestAgent`, and
// hand the reply to exactly one parser.
//
// Both front ends go through `CatalogClient`; what differs between them (the
// command-line program adds a "traceparent" header and logs every call) is
// the `BeforeSend` step they give it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "api/api_error.h"
#include "api/catalog_commits.h"
#include "api/catalog_iceberg.h"
#include "api/catalog_lists.h"
#include "api/catalog_refs.h"
#include "api/catalog_tables.h"
#include "api/paginator.h"
#include "api/request.h"
#include "api/response.h"
#include "api/rest_agent.h"
#include "common/result.h"
#include "config/resolved_config.h"

namespace corvane::api {

/// Why one catalog call failed: its request could not be built, no reply was
/// read (connection, TLS, time-out, a malformed reply), or the reply was an
/// error or unreadable (`ApiError`).
class RestError {
 public:
  enum class Kind { Build, Transport, Api };

  /// A failure before any reply; its code tells a build failure from a
  /// transport one.
  RestError(Error failure) : value_(std::move(failure)) {}  // NOLINT: implicit by design
  RestError(ApiError error) : value_(std::move(error)) {}  // NOLINT

  Kind kind() const;
  /// The reply's error; nullptr when no reply was read.
  const ApiError* api_error() const { return std::get_if<ApiError>(&value_); }
  /// The failure of a call that read no reply; nullptr for an `ApiError`.
  const Error* failure() const { return std::get_if<Error>(&value_); }

  /// The text users see: the `ApiError` display text, or the failing
  /// layer's message with its causes.
  std::string to_string() const;
  /// The program's general error, for front ends that print a chain.
  Error to_error() const;

 private:
  std::variant<Error, ApiError> value_;
};

/// The settings, the agent and the per-request step of one owner (a
/// command-line invocation or a Python `Client`). Cheap to copy; the settings
/// and the agent must outlive it.
class CatalogClient {
 public:
  /// Runs on every built request just before it is sent; a failure stops the
  /// call with nothing sent.
  using BeforeSend = std::function<Status(PreparedRequest&)>;

  CatalogClient(const config::ResolvedConfig& config, const RestAgent& agent, BeforeSend before_send = {})
      : config_(&config), agent_(&agent), before_send_(std::move(before_send)) {}

  /// Shares the settings and the agent instead of borrowing them: every copy
  /// (a paginator's included) keeps them alive, so a listing stays usable
  /// after its owner (a Python `Client`) is gone.
  CatalogClient(std::shared_ptr<const config::ResolvedConfig> config, std::shared_ptr<const RestAgent> agent,
                BeforeSend before_send = {})
      : config_(config.get()),
        agent_(agent.get()),
        before_send_(std::move(before_send)),
        shared_config_(std::move(config)),
        shared_agent_(std::move(agent)) {}

  const config::ResolvedConfig& config() const { return *config_; }

  /// Sends a built request and reads the reply with `parse`, a parser
  /// taking the status and the body and returning `Result<T, ApiError>`.
  template <class Parse>
  auto send(Result<PreparedRequest> built, Parse parse) const
      -> Result<typename std::invoke_result_t<Parse, uint16_t, std::string_view>::value_type, RestError> {
    if (!built) return unexpected(RestError(std::move(built).error()));
    if (before_send_) {
      Status ready = before_send_(*built);
      if (!ready) return unexpected(RestError(std::move(ready).error()));
    }
    auto reply = agent_->send(*built);
    if (!reply) return unexpected(RestError(std::move(reply).error()));
    auto parsed = parse(reply->status, std::string_view(reply->body));
    if (!parsed) return unexpected(RestError(std::move(parsed).error()));
    return std::move(parsed).value();
  }

 private:
  const config::ResolvedConfig* config_;
  const RestAgent* agent_;
  BeforeSend before_send_;
  // Set only by the sharing constructor.
  std::shared_ptr<const config::ResolvedConfig> shared_config_;
  std::shared_ptr<const RestAgent> shared_agent_;
};

template <class T>
using CatalogResult = Result<T, RestError>;

// ---------------------------------------------------------------- branches, tags
CatalogResult<Branch> get_branch(const CatalogClient& client, std::string_view branch);
CatalogResult<Branch> create_branch(const CatalogClient& client, std::string_view branch_name,
                                    std::string_view from_ref);
CatalogResult<Branch> rename_branch(const CatalogClient& client, std::string_view branch,
                                    std::string_view new_name);
CatalogResult<Branch> delete_branch(const CatalogClient& client, std::string_view branch);
CatalogResult<Tag> get_tag(const CatalogClient& client, std::string_view tag);
CatalogResult<Tag> create_tag(const CatalogClient& client, std::string_view tag_name, std::string_view from_ref);
CatalogResult<Tag> rename_tag(const CatalogClient& client, std::string_view tag, std::string_view new_name);
CatalogResult<Tag> delete_tag(const CatalogClient& client, std::string_view tag);

// ---------------------------------------------------------------- tables, namespaces
CatalogResult<Table> get_table(const CatalogClient& client, std::string_view table, std::string_view ref,
                               const std::optional<std::string>& namespace_name);
/// Returns the branch head after the deletion's commit.
CatalogResult<CatalogRef> delete_table(const CatalogClient& client, std::string_view table, std::string_view branch,
                                       const std::optional<std::string>& namespace_name,
                                       const CommitOptions& options);
CatalogResult<Namespace> get_namespace(const CatalogClient& client, std::string_view namespace_name,
                                       std::string_view ref);
CatalogResult<Namespace> create_namespace(const CatalogClient& client, std::string_view namespace_name,
                                          std::string_view branch, const CommitOptions& options);
/// Returns the branch head after the deletion's commit.
CatalogResult<CatalogRef> delete_namespace(const CatalogClient& client, std::string_view namespace_name,
                                           std::string_view branch, const CommitOptions& options);

// ---------------------------------------------------------------- merge, revert
CatalogResult<CatalogRef> merge_branch(const CatalogClient& client, const MergeArgs& args);
CatalogResult<CatalogRef> revert_table(const CatalogClient& client, const RevertArgs& args);

// ---------------------------------------------------------------- Iceberg
CatalogResult<LoadTableResult> register_table(const CatalogClient& client, const RegisterTableArgs& args);

// ---------------------------------------------------------------- listings
/// One page of each listing, for callers that keep their own token.
CatalogResult<ApiPage<Namespace>> list_namespaces(const CatalogClient& client, const ListNamespacesArgs& args);
CatalogResult<ApiPage<Table>> list_tables(const CatalogClient& client, const ListTablesArgs& args);
CatalogResult<ApiPage<Commit>> list_commits(const CatalogClient& client, const ListCommitsArgs& args);
CatalogResult<ApiPage<Branch>> list_branches(const CatalogClient& client, const ListBranchesArgs& args);
CatalogResult<ApiPage<Tag>> list_tags(const CatalogClient& client, const ListTagsArgs& args);

using NamespacePaginator = Paginator<ApiPage<Namespace>, RestError>;
using TablePaginator = Paginator<ApiPage<Table>, RestError>;
using CommitPaginator = Paginator<ApiPage<Commit>, RestError>;
using BranchPaginator = Paginator<ApiPage<Branch>, RestError>;
using TagPaginator = Paginator<ApiPage<Tag>, RestError>;

/// Opens a listing: requests the first page (with "max_records" = `limit`
/// when there is one) and returns a paginator over all pages, or the first
/// request's error. The filters in `args` are reused for every page; its
/// page request is replaced. The client is copied into the paginator.
CatalogResult<NamespacePaginator> paginate_namespaces(const CatalogClient& client, ListNamespacesArgs args,
                                                      std::optional<uint64_t> limit);
CatalogResult<TablePaginator> paginate_tables(const CatalogClient& client, ListTablesArgs args,
                                              std::optional<uint64_t> limit);
CatalogResult<CommitPaginator> next_commits_page(const CatalogClient& client, ListCommitsArgs args,
                                                 std::optional<uint64_t> limit);
CatalogResult<BranchPaginator> paginate_branches(const CatalogClient& client, ListBranchesArgs args,
                                                 std::optional<uint64_t> limit);
CatalogResult<TagPaginator> paginate_tags(const CatalogClient& client, ListTagsArgs args,
                                          std::optional<uint64_t> limit);

}  // namespace corvane::api
