// Reads a result stream to its end, dropping each batch once counted, and
// prints one JSON line: rows, batches, bytes, seconds since `start` and the
// process's peak resident memory. Shared by the fetch benchmarks.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include <arrow/array.h>

#include "flight/result_batch_stream.h"

namespace corvane::bench {

inline asio::awaitable<int> drain_and_report(flight::ResultBatchStream& stream, const char* client,
                                             std::chrono::steady_clock::time_point start) {
  int64_t rows = 0, bytes = 0, batches = 0;
  for (;;) {
    auto item = co_await stream.next();
    if (!item) break;
    if (!item->ok()) {
      std::fprintf(stderr, "read failed: %s\n", item->error().full_text().c_str());
      co_return 1;
    }
    const auto& batch = **item;
    rows += batch->num_rows();
    ++batches;
    for (const auto& column : batch->columns()) {
      for (const auto& buffer : column->data()->buffers) {
        if (buffer) bytes += buffer->size();
      }
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"client\": \"%s\", \"rows\": %lld, \"batches\": %lld, \"bytes\": %lld, \"seconds\": %.4f, "
              "\"peak_rss_mib\": %.1f}\n",
              client, static_cast<long long>(rows), static_cast<long long>(batches), static_cast<long long>(bytes),
              seconds, usage.ru_maxrss / 1024.0);
  co_return 0;
}

}  // namespace corvane::bench
