/*
 * Implements the catalog calls as thin pairings of a request builder, given the client's settings,
 * with the parser that fits the reply. `CatalogClient::send` joins the two: it takes the builder's
 * result unopened, so a failed build comes back as a `RestError` without reaching the agent. The
 * paginating functions wrap the one-page listing functions in a stored closure, so a listing's
 * first page and its later ones take the same path. The error methods at the top turn whichever
 * failure was kept into a kind, a text or a general error.
 */
#include "api/catalog_client.h"

namespace corvane::api {
namespace {

// A paginator over one listing: every page after the first repeats the
// stored arguments with the paginator's token and remaining count.
template <class Page, class Args, class ListPage>
CatalogResult<Paginator<Page, RestError>> paginate(const CatalogClient& client, Args args,
                                                   std::optional<uint64_t> limit, ListPage list_page) {
  // The closure owns copies of the client and the arguments because it outlives this call inside
  // the paginator. Copying a client that only borrows its settings and agent copies pointers, so
  // those two must outlive the paginator as well; a client made by the sharing constructor keeps
  // them alive itself. It is `mutable` because each fetch writes to the stored arguments.
  auto fetch = [client, args = std::move(args), list_page](const PageRequest& page) mutable {
    // Only the page request changes between fetches. Whatever page the caller had put in the
    // arguments is overwritten here, before the first request too.
    args.page = page;
    return list_page(client, args);
  };
  return Paginator<Page, RestError>::open(limit, std::move(fetch));
}

}  // namespace

// The variant holds either an `ApiError` or an `Error`, so once the first test fails `failure()`
// can be dereferenced. Build and transport failures share the type `Error` and differ only by
// code, so a failure from the before-send step counts as Transport unless it carries the build
// code.
RestError::Kind RestError::kind() const {
  if (api_error() != nullptr) return Kind::Api;
  return failure()->code() == kRequestBuildErrorCode ? Kind::Build : Kind::Transport;
}

std::string RestError::to_string() const {
  if (const ApiError* api = api_error()) return api->to_string();
  return failure()->full_text();
}

// Returns a copy in the `Error` case, so this object can still be asked for its kind or text
// afterwards.
Error RestError::to_error() const {
  if (const ApiError* api = api_error()) return api->to_error();
  return *failure();
}

// The parser fixes the result type: `send` deduces it from the parser's `value_type`, so the
// template argument here has to agree with the declared return type. The same holds for the calls
// below.
CatalogResult<Branch> get_branch(const CatalogClient& client, std::string_view branch) {
  return client.send(get_branch_request(branch, client.config()), parse_api_response<Branch>);
}

CatalogResult<Branch> create_branch(const CatalogClient& client, std::string_view branch_name,
                                    std::string_view from_ref) {
  // The name and the source ref are both string views, so the compiler would accept them swapped;
  // keep them in the builder's order.
  return client.send(create_branch_request(branch_name, from_ref, client.config()), parse_api_response<Branch>);
}

CatalogResult<Branch> rename_branch(const CatalogClient& client, std::string_view branch,
                                    std::string_view new_name) {
  return client.send(rename_branch_request(branch, new_name, client.config()), parse_api_response<Branch>);
}

// The reply to a branch or tag deletion is parsed as the full record, whereas deleting a table or
// namespace yields a `CatalogRef`.
CatalogResult<Branch> delete_branch(const CatalogClient& client, std::string_view branch) {
  return client.send(delete_branch_request(branch, client.config()), parse_api_response<Branch>);
}

CatalogResult<Tag> get_tag(const CatalogClient& client, std::string_view tag) {
  return client.send(get_tag_request(tag, client.config()), parse_api_response<Tag>);
}

CatalogResult<Tag> create_tag(const CatalogClient& client, std::string_view tag_name, std::string_view from_ref) {
  return client.send(create_tag_request(tag_name, from_ref, client.config()), parse_api_response<Tag>);
}

CatalogResult<Tag> rename_tag(const CatalogClient& client, std::string_view tag, std::string_view new_name) {
  return client.send(rename_tag_request(tag, new_name, client.config()), parse_api_response<Tag>);
}

CatalogResult<Tag> delete_tag(const CatalogClient& client, std::string_view tag) {
  return client.send(delete_tag_request(tag, client.config()), parse_api_response<Tag>);
}

CatalogResult<Table> get_table(const CatalogClient& client, std::string_view table, std::string_view ref,
                               const std::optional<std::string>& namespace_name) {
  // An absent namespace is handed on as absent; no default is filled in here.
  return client.send(get_table_request(table, ref, namespace_name, client.config()), parse_api_response<Table>);
}

CatalogResult<CatalogRef> delete_table(const CatalogClient& client, std::string_view table, std::string_view branch,
                                       const std::optional<std::string>& namespace_name,
                                       const CommitOptions& options) {
  return client.send(delete_table_request(table, branch, namespace_name, options, client.config()),
                     parse_ref_response);
}

CatalogResult<Namespace> get_namespace(const CatalogClient& client, std::string_view namespace_name,
                                       std::string_view ref) {
  return client.send(get_namespace_request(namespace_name, ref, client.config()), parse_api_response<Namespace>);
}

// Takes commit options like the other committing writes, yet its reply is read as the `Namespace`
// and not as a ref, so callers get no `CatalogRef` from it.
CatalogResult<Namespace> create_namespace(const CatalogClient& client, std::string_view namespace_name,
                                          std::string_view branch, const CommitOptions& options) {
  return client.send(create_namespace_request(namespace_name, branch, options, client.config()),
                     parse_api_response<Namespace>);
}

CatalogResult<CatalogRef> delete_namespace(const CatalogClient& client, std::string_view namespace_name,
                                           std::string_view branch, const CommitOptions& options) {
  return client.send(delete_namespace_request(namespace_name, branch, options, client.config()),
                     parse_ref_response);
}

CatalogResult<CatalogRef> merge_branch(const CatalogClient& client, const MergeArgs& args) {
  return client.send(merge_branch_request(args, client.config()), parse_ref_response);
}

CatalogResult<CatalogRef> revert_table(const CatalogClient& client, const RevertArgs& args) {
  return client.send(revert_table_request(args, client.config()), parse_ref_response);
}

// The reply carries no envelope, hence a parser of its own in place of `parse_api_response`.
CatalogResult<LoadTableResult> register_table(const CatalogClient& client, const RegisterTableArgs& args) {
  return client.send(register_table_request(args, client.config()), parse_load_table_result);
}

// Fetches the single page that `args.page` asks for. The signature, client first and then
// arguments by const reference, is the shape `paginate` calls, so the listing functions must keep
// it.
CatalogResult<ApiPage<Namespace>> list_namespaces(const CatalogClient& client, const ListNamespacesArgs& args) {
  return client.send(list_namespaces_request(args, client.config()), parse_api_page<Namespace>);
}

CatalogResult<ApiPage<Table>> list_tables(const CatalogClient& client, const ListTablesArgs& args) {
  return client.send(list_tables_request(args, client.config()), parse_api_page<Table>);
}

CatalogResult<ApiPage<Commit>> list_commits(const CatalogClient& client, const ListCommitsArgs& args) {
  return client.send(list_commits_request(args, client.config()), parse_api_page<Commit>);
}

CatalogResult<ApiPage<Branch>> list_branches(const CatalogClient& client, const ListBranchesArgs& args) {
  return client.send(list_branches_request(args, client.config()), parse_api_page<Branch>);
}

CatalogResult<ApiPage<Tag>> list_tags(const CatalogClient& client, const ListTagsArgs& args) {
  return client.send(list_tags_request(args, client.config()), parse_api_page<Tag>);
}

// Only the page type is spelled out; the argument and function types are deduced. Passing
// `list_namespaces` by name works while it has one overload, and adding a second would make that
// deduction fail.
CatalogResult<NamespacePaginator> paginate_namespaces(const CatalogClient& client, ListNamespacesArgs args,
                                                      std::optional<uint64_t> limit) {
  return paginate<ApiPage<Namespace>>(client, std::move(args), limit, list_namespaces);
}

CatalogResult<TablePaginator> paginate_tables(const CatalogClient& client, ListTablesArgs args,
                                              std::optional<uint64_t> limit) {
  return paginate<ApiPage<Table>>(client, std::move(args), limit, list_tables);
}

// Opens a new listing from its first page, just as the other paginating functions do. It does not
// advance an existing paginator: a token left in `args.page` is overwritten, so calling it
// repeatedly fetches the first page again.
CatalogResult<CommitPaginator> next_commits_page(const CatalogClient& client, ListCommitsArgs args,
                                                 std::optional<uint64_t> limit) {
  return paginate<ApiPage<Commit>>(client, std::move(args), limit, list_commits);
}

CatalogResult<BranchPaginator> paginate_branches(const CatalogClient& client, ListBranchesArgs args,
                                                 std::optional<uint64_t> limit) {
  return paginate<ApiPage<Branch>>(client, std::move(args), limit, list_branches);
}

CatalogResult<TagPaginator> paginate_tags(const CatalogClient& client, ListTagsArgs args,
                                          std::optional<uint64_t> limit) {
  return paginate<ApiPage<Tag>>(client, std::move(args), limit, list_tags);
}

}  // namespace corvane::api
