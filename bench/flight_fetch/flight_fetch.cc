// Fetches every batch of a Flight server's result with our Flight client,
// streaming (each batch is dropped once counted), and prints one JSON line:
// rows, bytes, seconds and the process's peak resident memory.
//
//   flight_fetch_bench <port>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "drain.h"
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
  co_return co_await bench::drain_and_report(stream, "corvane", start);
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
