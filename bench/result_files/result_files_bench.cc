// Writes the record batches of an Arrow IPC file to a result file with our
// writers, one batch at a time as a fetched result arrives (the file is read
// batch by batch, so the peak memory is the writer's), and prints one
// JSON line: rows, seconds, the file's size and the process's peak resident
// memory.
//
//   result_files_bench <csv|json|jsonl|parquet> <input.arrow> <output>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>

#include "grpc/blocking.h"
#include "results/result_files.h"

namespace {

using namespace corvane;

/// The batches of an IPC file, read one at a time into memory (not mapped:
/// mapped pages would count as resident and hide the writer's own peak).
class IpcFileSource : public flight::BatchSource {
 public:
  explicit IpcFileSource(std::shared_ptr<arrow::ipc::RecordBatchFileReader> reader) : reader_(std::move(reader)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return reader_->schema(); }
  asio::awaitable<std::optional<flight::BatchItem>> next() override {
    if (next_ == reader_->num_record_batches()) co_return std::nullopt;
    auto batch = reader_->ReadRecordBatch(next_++);
    if (!batch.ok()) co_return flight::BatchItem(Error(batch.status().ToString()));
    co_return flight::BatchItem(std::move(*batch));
  }

 private:
  std::shared_ptr<arrow::ipc::RecordBatchFileReader> reader_;
  int next_ = 0;
};

/// Counts the rows as they pass on to the writer.
class CountingSource : public flight::BatchSource {
 public:
  CountingSource(std::unique_ptr<flight::BatchSource> inner, int64_t& rows) : inner_(std::move(inner)), rows_(rows) {}
  std::shared_ptr<arrow::Schema> schema() const override { return inner_->schema(); }
  asio::awaitable<std::optional<flight::BatchItem>> next() override {
    auto item = co_await inner_->next();
    if (item && item->ok()) rows_ += (**item)->num_rows();
    co_return item;
  }

 private:
  std::unique_ptr<flight::BatchSource> inner_;
  int64_t& rows_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, results::ResultFileKind> kinds = {
      {"csv", results::ResultFileKind::Csv},
      {"json", results::ResultFileKind::JsonArray},
      {"jsonl", results::ResultFileKind::JsonLines},
      {"parquet", results::ResultFileKind::Parquet},
  };
  if (argc != 4 || !kinds.count(argv[1])) {
    std::fprintf(stderr, "usage: %s <csv|json|jsonl|parquet> <input.arrow> <output>\n", argv[0]);
    return 2;
  }
  auto file = arrow::io::ReadableFile::Open(argv[2]);
  if (!file.ok()) {
    std::fprintf(stderr, "%s\n", file.status().ToString().c_str());
    return 1;
  }
  auto reader = arrow::ipc::RecordBatchFileReader::Open(*file);
  if (!reader.ok()) {
    std::fprintf(stderr, "%s\n", reader.status().ToString().c_str());
    return 1;
  }
  int64_t rows = 0;
  auto schema = (*reader)->schema();
  flight::ResultBatchStream stream(
      std::make_unique<CountingSource>(std::make_unique<IpcFileSource>(std::move(*reader)), rows), std::nullopt);

  auto start = std::chrono::steady_clock::now();
  auto written = rpc::block_on(results::write_result_file(kinds.at(argv[1]), argv[3], stream, schema));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!written) {
    std::fprintf(stderr, "write failed: %s\n", written.error().full_text().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"writer\": \"corvane\", \"rows\": %lld, \"seconds\": %.4f, \"bytes\": %llu, \"peak_rss_mib\": %.1f}\n",
              static_cast<long long>(rows), seconds,
              static_cast<unsigned long long>(std::filesystem::file_size(argv[3])), usage.ru_maxrss / 1024.0);
  return 0;
}
