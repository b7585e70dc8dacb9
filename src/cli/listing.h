// Helpers for the catalog calls of the commands: reading paginated listings
// whole or row by row, and testing a failed call for one API error kind.
#pragma once

#include <utility>
#include <vector>

#include "api/catalog_client.h"
#include "common/result.h"

namespace corvane::cli {

/// Whether a call failed with an error response of this kind, the failures
/// that `--if-exists` and `--if-not-exists` tolerate.
inline bool is_api_error(const api::RestError& error, api::ApiErrorKind::Variant kind) {
  const api::ApiError* e = error.api_error();
  return e != nullptr && e->is(kind);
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

/// Calls `row` for every remaining record of a listing; stops at the first error.
template <class Page, class Row>
Status for_each_record(api::Paginator<Page, api::RestError>& pager, Row row) {
  while (auto next = pager.next()) {
    if (!*next) return next->error().to_error();
    row(next->value());
  }
  return {};
}

}  // namespace corvane::cli
