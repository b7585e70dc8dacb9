#include "python/query/result_collection.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <arrow/chunked_array.h>

#include <utility>

namespace corvane::python {
namespace {

bool same_fields(const arrow::Schema& expected, const arrow::Schema& actual) {
  // A batch with fewer or more columns than the schema is no part of the
  // same result, even where the columns both have agree.
  if (expected.num_fields() != actual.num_fields()) return false;
  for (int i = 0; i < expected.num_fields(); ++i) {
    const arrow::Field& want = *expected.field(i);
    const arrow::Field& got = *actual.field(i);
    if (want.name() != got.name() || !want.type()->Equals(*got.type())) return false;
  }
  return true;
}

}  // namespace

TableResult table_from_batches(std::shared_ptr<arrow::Schema> schema, const std::vector<flight::BatchPtr>& batches) {
  if (!schema) schema = batches.empty() ? arrow::schema({}) : batches.front()->schema();
  int64_t rows = 0;
  for (const auto& batch : batches) {
    if (!same_fields(*schema, *batch->schema())) {
      return unexpected(PendingError::type_error("All batches must have same schema"));
    }
    rows += batch->num_rows();
  }
  // Built column by column rather than with Table::FromRecordBatches, which
  // would also refuse batches whose nullability differs from the schema's.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  columns.reserve(static_cast<size_t>(schema->num_fields()));
  for (int i = 0; i < schema->num_fields(); ++i) {
    arrow::ArrayVector chunks;
    chunks.reserve(batches.size());
    for (const auto& batch : batches) chunks.push_back(batch->column(i));
    columns.push_back(std::make_shared<arrow::ChunkedArray>(std::move(chunks), schema->field(i)->type()));
  }
  return arrow::Table::Make(std::move(schema), std::move(columns), rows);
}

asio::awaitable<TableResult> query_to_table(const ClientState& client, QueryInputs inputs) {
  auto output = co_await execute_query(client, std::move(inputs));
  if (!output) co_return unexpected(std::move(output).error());
  std::shared_ptr<arrow::Schema> schema = std::move(output->schema);
  std::vector<flight::BatchPtr> batches;
  {
    // The stream (and with it the transfer) ends here, before the table is built.
    flight::ResultBatchStream stream = std::move(output->stream);
    auto collected = co_await flight::collect_result_batches(stream);
    if (!collected) co_return unexpected(query_stream_error(collected.error()));
    batches = std::move(collected).value();
  }
  co_return table_from_batches(std::move(schema), batches);
}

asio::awaitable<std::optional<Result<flight::BatchPtr, PendingError>>> next_row_batch(
    flight::ResultBatchStream& stream) {
  auto item = co_await stream.next();
  if (!item) co_return std::nullopt;
  if (!item->ok()) co_return Result<flight::BatchPtr, PendingError>(unexpected(query_stream_error(item->error())));
  co_return Result<flight::BatchPtr, PendingError>(std::move(**item));
}

}  // namespace corvane::python
