// Printing a query's result rows: an aligned text table or one JSON object,
// written batch by batch so that a result never has to fit in memory.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <arrow/record_batch.h>
#include <arrow/type_fwd.h>

#include "common/result.h"

namespace corvane::cli {

/// Where printed text goes: standard output in the program, a buffer in tests.
/// A write failure is the command's error, so it is reported, not swallowed.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual Status write(std::string_view text) = 0;
  /// Pushes buffered text to its destination.
  virtual Status flush() { return {}; }
};

/// Collects everything written; for tests and for callers that post-process.
class StringSink : public OutputSink {
 public:
  Status write(std::string_view text) override;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// Writes to a stdio stream, holding the stream's lock for the sink's whole
/// life so that no other writer can interleave with a table being printed.
class FileSink : public OutputSink {
 public:
  explicit FileSink(std::FILE* file);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  Status write(std::string_view text) override;
  Status flush() override;

 private:
  std::FILE* file_;
};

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
  QueryResultPrinter(OutputSink& out, ResultPrintOptions options);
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
