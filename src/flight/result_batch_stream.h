// The record batches of one query result, whichever way they are fetched
// (Arrow Flight or the peer transfer), with the caller's row limit applied.
#pragma once

#include <arrow/record_batch.h>

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"

namespace corvane::flight {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;
/// One item of a batch stream: a record batch or the error that interrupted it.
using BatchItem = Result<BatchPtr>;

/// A source of record batches read by one task at a time; dropping it cancels
/// whatever it still has in flight.
class BatchSource {
 public:
  virtual ~BatchSource() = default;
  /// The next batch or error; nullopt at the end.
  virtual asio::awaitable<std::optional<BatchItem>> next() = 0;
  /// The result's schema as announced before any batch, when the transport
  /// announces one; a result without rows still has its columns.
  virtual std::shared_ptr<arrow::Schema> schema() const { return nullptr; }
};

/// A query result as a stream of batches, cut to at most `row_limit` rows.
class ResultBatchStream {
 public:
  ResultBatchStream(std::unique_ptr<BatchSource> source, std::optional<uint64_t> row_limit);

  /// The next batch (cut to the rows still wanted), an error, or the end. Once
  /// the limit is reached the source is not asked again.
  asio::awaitable<std::optional<BatchItem>> next();

  /// The schema announced by the source, or nullptr.
  std::shared_ptr<arrow::Schema> schema() const { return source_->schema(); }

  /// Rows still to deliver (2^64-1 without a limit).
  uint64_t remaining() const { return remaining_; }

 private:
  std::unique_ptr<BatchSource> source_;
  uint64_t remaining_;
};

/// Reads the stream to its end: every batch in arrival order, or the first error.
asio::awaitable<Result<std::vector<BatchPtr>>> collect_result_batches(ResultBatchStream& stream);

}  // namespace corvane::flight
