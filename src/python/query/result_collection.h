// Reading a whole query result into one Arrow table, and the next batch of a
// result that is read a batch at a time.
#pragma once

#include <arrow/record_batch.h>
#include <arrow/table.h>

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "python/query/query_execution.h"

namespace corvane::python {

using TableResult = Result<std::shared_ptr<arrow::Table>, PendingError>;

/// The table of `batches` under `schema`, sharing their buffers. Each batch
/// must have the schema's fields: as many, with the same names and types in
/// the same order (nullability and metadata aside); otherwise a TypeError
/// "All batches must have same schema". Without a schema the first batch's
/// is used; without batches either, the table has no columns.
TableResult table_from_batches(std::shared_ptr<arrow::Schema> schema, const std::vector<flight::BatchPtr>& batches);

/// Runs the query and collects its whole result. A stream error drops
/// whatever was read before it.
asio::awaitable<TableResult> query_to_table(const ClientState& client, QueryInputs inputs);

/// The next item of a result read batch by batch: a batch, nullopt at the
/// end (an ended stream stays ended), or the stream's error.
asio::awaitable<std::optional<Result<flight::BatchPtr, PendingError>>> next_row_batch(flight::ResultBatchStream& stream);

}  // namespace corvane::python
