// Helpers for the catalog calls of the commands: reading paginated listings
// whole or row by row, and ending writes that tolerate one API error kind.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "api/catalog_client.h"
#include "cli/app/context.h"
#include "cli/output/output.h"
#include "common/result.h"

namespace corvane::cli {

/// Whether a call failed with an error response of this kind, the failures
/// that `--if-exists` and `--if-not-exists` tolerate.
inline bool is_api_error(const api::RestError& error, api::ApiErrorKind::Variant kind) {
  const api::ApiError* e = error.api_error();
  return e != nullptr && e->is(kind);
}

/// Ends a write that may fail with one tolerated kind (`--if-exists`,
/// `--if-not-exists`): on success `done` goes to standard error; a failure of
/// `kind` while `tolerate` is set is told with `tolerated` and counts as
/// success; every other failure is returned unchanged.
template <class T>
Status finish_write(const CommandContext& ctx, const api::CatalogResult<T>& r, bool tolerate,
                    api::ApiErrorKind::Variant kind, std::string_view done, std::string_view tolerated) {
  if (r) {
    notice(ctx, done);
    return {};
  }
  if (!tolerate || !is_api_error(r.error(), kind)) return r.error().to_error();
  notice(ctx, tolerated);
  return {};
}

/// Converts a call's failure into the general error, text unchanged.
template <class T>
Result<T> or_error(api::CatalogResult<T> r) {
  if (!r) return unexpected(r.error().to_error());
  return std::move(r).value();
}

/// Every remaining record of a listing, or the first error.
template <class Page>
Result<std::vector<typename api::Paginator<Page, api::RestError>::Record>> collect_all(
    api::Paginator<Page, api::RestError>& pager) {
  std::vector<typename api::Paginator<Page, api::RestError>::Record> out;
  while (auto next = pager.next()) {
    if (!*next) return unexpected(next->error().to_error());
    out.push_back(std::move(*next).value());
  }
  return out;
}

/// Calls `row` for every remaining record of a listing; stops at the first
/// error of the listing or of `row` (which may return nothing or a Status).
template <class Page, class Row>
Status for_each_record(api::Paginator<Page, api::RestError>& pager, Row row) {
  while (auto next = pager.next()) {
    if (!*next) return next->error().to_error();
    if constexpr (std::is_same_v<decltype(row(next->value())), Status>) {
      CRV_TRY(row(next->value()));
    } else {
      row(next->value());
    }
  }
  return {};
}

}  // namespace corvane::cli
