// Writes the record batches of an Arrow IPC file to a result file with our
// writers, one batch at a time as a fetched result arrives, and prints one
// JSON line: rows, seconds, the part of them spent flushing the file to
// disk, the processor time of all threads, the file's size and the process's
// peak resident memory. The file is read as the baselines read it, from a
// mapping without a copy; the pages of a batch are let go as soon as the
// writer lets go of the batch, so that the peak memory is the writer's.
//
//   result_files_bench <csv|json|jsonl|parquet> <input.arrow> <output>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <arrow/buffer.h>
#include <arrow/io/interfaces.h>
#include <arrow/ipc/reader.h>

#include "grpc/blocking.h"
#include "results/result_files.h"

namespace {

using namespace corvane;

/// A file mapped into memory whose reads are views of the mapping. Each
/// view, once dropped (with the last array that points into it), gives its
/// pages back: mapped pages count as resident, and would otherwise pile up
/// as the file is read and hide the writer's own peak memory.
class MappedFile : public arrow::io::RandomAccessFile {
 public:
  static arrow::Result<std::shared_ptr<MappedFile>> Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return arrow::Status::IOError("cannot open ", path);
    struct stat st{};
    void* data = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
      data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) return arrow::Status::IOError("cannot map ", path);
    return std::shared_ptr<MappedFile>(new MappedFile(static_cast<const uint8_t*>(data), st.st_size));
  }
  ~MappedFile() override { ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_)); }

  arrow::Status Close() override { return arrow::Status::OK(); }
  bool closed() const override { return false; }
  arrow::Result<int64_t> Tell() const override { return position_; }
  arrow::Status Seek(int64_t position) override {
    position_ = position;
    return arrow::Status::OK();
  }
  arrow::Result<int64_t> GetSize() override { return size_; }
  bool supports_zero_copy() const override { return true; }

  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override {
    ARROW_ASSIGN_OR_RAISE(auto n, ReadAt(position_, nbytes, out));
    position_ += n;
    return n;
  }
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override {
    ARROW_ASSIGN_OR_RAISE(auto view, ReadAt(position_, nbytes));
    position_ += view->size();
    return view;
  }
  arrow::Result<int64_t> ReadAt(int64_t position, int64_t nbytes, void* out) override {
    const int64_t n = clamp(position, nbytes);
    if (n > 0) std::memcpy(out, data_ + position, static_cast<size_t>(n));
    return n;
  }
  arrow::Result<std::shared_ptr<arrow::Buffer>> ReadAt(int64_t position, int64_t nbytes) override {
    return std::make_shared<View>(data_ + position, clamp(position, nbytes));
  }

 private:
  /// A view of the mapping that gives back the whole pages under it.
  class View : public arrow::Buffer {
   public:
    View(const uint8_t* data, int64_t size) : arrow::Buffer(data, size) {}
    ~View() override {
      const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
      const auto begin = (reinterpret_cast<uintptr_t>(data()) + page - 1) / page * page;
      const auto end = (reinterpret_cast<uintptr_t>(data()) + static_cast<uintptr_t>(size())) / page * page;
      if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
  };

  MappedFile(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
  int64_t clamp(int64_t position, int64_t nbytes) const {
    return std::max<int64_t>(0, std::min(nbytes, size_ - position));
  }

  const uint8_t* data_;
  int64_t size_;
  int64_t position_ = 0;
};

/// The batches of an IPC file, read one at a time.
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

/// Time spent in the calls that flush the file to disk.
std::atomic<int64_t> flush_nanoseconds{0};

template <class Call>
int timed_flush(Call call) {
  const auto start = std::chrono::steady_clock::now();
  const int result = call();
  flush_nanoseconds +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  return result;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

// The writer's flushes, timed on their way to the system: these definitions
// take the place of the C library's for this program, so that the flush
// time is measured where the writer makes it, whichever of them it uses.
extern "C" int fsync(int fd) {
  return timed_flush([&] { return static_cast<int>(syscall(SYS_fsync, fd)); });
}
extern "C" int fdatasync(int fd) {
  return timed_flush([&] { return static_cast<int>(syscall(SYS_fdatasync, fd)); });
}
extern "C" int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  return timed_flush([&] { return static_cast<int>(syscall(SYS_sync_file_range, fd, offset, nbytes, flags)); });
}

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
  auto file = MappedFile::Open(argv[2]);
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

  const double start_cpu = cpu_seconds();
  auto start = std::chrono::steady_clock::now();
  auto written = rpc::block_on(results::write_result_file(kinds.at(argv[1]), argv[3], stream, schema));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - start_cpu;
  if (!written) {
    std::fprintf(stderr, "write failed: %s\n", written.error().full_text().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"writer\": \"corvane\", \"rows\": %lld, \"seconds\": %.4f, \"flush_seconds\": %.4f, \"cpu_seconds\": %.4f, "
      "\"bytes\": %llu, \"peak_rss_mib\": %.1f}\n",
      static_cast<long long>(rows), seconds, static_cast<double>(flush_nanoseconds.load()) / 1e9, cpu,
      static_cast<unsigned long long>(std::filesystem::file_size(argv[3])), usage.ru_maxrss / 1024.0);
  return 0;
}
