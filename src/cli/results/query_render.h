// Printing a query's result rows: an aligned text table or one JSON object,
// written batch by batch so that a result never has to fit in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <arrow/record_batch.h>
#include <arrow/type_fwd.h>

#include "cli/output/terminal.h"
#include "common/result.h"

namespace corvane::cli {

enum class ResultFormat { Table, Json };

struct ResultPrintOptions {
  ResultFormat format = ResultFormat::Table;
  /// Print long values whole instead of cutting them to 32 bytes.
  bool no_trunc = false;
  /// The job that produced the result; named in the JSON form.
  std::string job_id;
};

/// Prints one query result. The caller hands over the schema, then each
/// record batch as it arrives, then calls finish() when the stream has ended.
/// Text of a batch is held back until the next batch (or the end) arrives, so
/// a stream that fails midway never leaves its last rows looking complete.
class QueryResultPrinter {
 public:
  /// Prints to `out` (standard output in the program, a buffer in tests).
  QueryResultPrinter(Stream& out, ResultPrintOptions options);
  ~QueryResultPrinter();
  QueryResultPrinter(const QueryResultPrinter&) = delete;
  QueryResultPrinter& operator=(const QueryResultPrinter&) = delete;

  /// Writes what precedes the rows: the schema block of the table form.
  Status begin(const arrow::Schema& schema);
  /// Takes one batch. Returns false when printing has ended early (a batch
  /// without columns) and no further batch should be read.
  Result<bool> add_batch(const arrow::RecordBatch& batch);
  /// Writes the held-back rows and the closing texts.
  Status finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::cli
