// Hands out the records of a paginated catalog listing one at a time,
// fetching the next page when the current one is used up.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace corvane::api {

/// What the paginator asks of the listing for each page after the first:
/// the token to continue from and how many records are still wanted.
struct PageRequest {
  std::optional<std::string> pagination_token;
  /// Absent when the listing has no limit.
  std::optional<uint64_t> max_records;
};

/// A paginated listing in progress.
///
/// `Page` is the parsed page type, with `records` (a vector) and
/// `pagination_token` (an optional text); `Err` is the error a page request
/// fails with. The fetch function holds the listing's reference and filters
/// and the client that sends, so one paginator type serves every listing.
///
/// `next` returns nothing at the limit, at a page without records, once the
/// last token has been used, and after handing out one error; the listing
/// has then ended and every later call returns nothing too. An empty-string
/// token is a token like any other.
template <class Page, class Err>
class Paginator {
 public:
  using Record = typename decltype(Page::records)::value_type;
  using Fetch = std::function<Result<Page, Err>(const PageRequest&)>;

  /// Starts from the first page, which the caller requested with
  /// `first_page_request(limit)`.
  Paginator(Page first, std::optional<uint64_t> limit, Fetch fetch)
      : limit_(limit), fetch_(std::move(fetch)) {
    take_page(std::move(first));
  }

  /// Sends the first request and builds the paginator from its page, or
  /// returns the first request's error; no paginator is made then.
  static Result<Paginator, Err> open(std::optional<uint64_t> limit, Fetch fetch) {
    auto first = fetch(first_page_request(limit));
    if (!first) return unexpected(std::move(first).error());
    return Paginator(std::move(first).value(), limit, std::move(fetch));
  }

  /// The request of a listing's first page: no token, and the whole limit
  /// as "max_records" when there is one.
  static PageRequest first_page_request(std::optional<uint64_t> limit) {
    return PageRequest{std::nullopt, limit};
  }

  /// The next record, an error (handed out once), or nothing at the end.
  std::optional<Result<Record, Err>> next() {
    if (limit_ && yielded_ >= *limit_) return std::nullopt;
    if (buffer_.empty()) {
      if (!next_token_) return std::nullopt;
      PageRequest request{std::exchange(next_token_, std::nullopt), std::nullopt};
      if (limit_) request.max_records = *limit_ - yielded_;
      auto page = fetch_(request);
      if (!page) return Result<Record, Err>(unexpected(std::move(page).error()));
      take_page(std::move(page).value());
      if (buffer_.empty()) {
        // An empty page ends the listing even when it names a next page;
        // keeping that token would let a later call resume a finished
        // listing (and a server that keeps answering empty pages with a
        // token would never let a draining loop end).
        next_token_.reset();
        return std::nullopt;
      }
    }
    Record record = std::move(buffer_.front());
    buffer_.pop_front();
    ++yielded_;
    return Result<Record, Err>(std::move(record));
  }

  /// Records handed out so far.
  uint64_t yielded() const { return yielded_; }

 private:
  void take_page(Page page) {
    buffer_.assign(std::make_move_iterator(page.records.begin()),
                   std::make_move_iterator(page.records.end()));
    next_token_ = std::move(page.pagination_token);
  }

  std::optional<uint64_t> limit_;
  uint64_t yielded_ = 0;
  std::deque<Record> buffer_;
  std::optional<std::string> next_token_;
  Fetch fetch_;
};

}  // namespace corvane::api
