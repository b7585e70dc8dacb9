// Fetches every batch of a Flight server's result with our Flight client,
// streaming (each batch is dropped once counted), and prints one JSON line:
// rows, bytes, seconds and the process's peak resident memory.
//
//   flight_fetch_bench <port>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <arrow/array.h>

#include "flight/flight_client.h"
#include "flight/result_batch_stream.h"
#include "grpc/blocking.h"

namespace {

asio::awaitable<int> run(int port) {
  using namespace corvane;
  config::Uri endpoint;
  endpoint.scheme = "http";
  endpoint.host = "127.0.0.1";
  endpoint.port = static_cast<uint16_t>(port);
  auto start = std::chrono::steady_clock::now();
  auto source = co_await flight::fetch_flight_results(endpoint, "bench", std::nullopt, std::nullopt);
  if (!source) {
    std::fprintf(stderr, "fetch failed: %s\n", source.error().full_text().c_str());
    co_return 1;
  }
  flight::ResultBatchStream stream(std::move(source).value(), std::nullopt);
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
  std::printf("{\"client\": \"corvane\", \"rows\": %lld, \"batches\": %lld, \"bytes\": %lld, \"seconds\": %.4f, "
              "\"peak_rss_mib\": %.1f}\n",
              static_cast<long long>(rows), static_cast<long long>(batches), static_cast<long long>(bytes), seconds,
              usage.ru_maxrss / 1024.0);
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <port>\n", argv[0]);
    return 2;
  }
  // As the program's query command does before it fetches.
  corvane::flight::keep_freed_memory_for_fetches();
  return corvane::rpc::block_on(run(std::atoi(argv[1])));
}
