// Fetches every batch of one query result, either from a runner over the peer
// transfer (HTTP/3 on our QUIC layer) or from a Flight server, streaming (each
// batch is dropped once counted), and prints one JSON line: rows, bytes,
// seconds and the process's peak resident memory.
//
//   peer_fetch_bench peer <port> <runner key hex> <artifact id> <token>
//   peer_fetch_bench flight <port>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/app/runtime.h"
#include "client/artifact_request.h"
#include "client/transfer_endpoint.h"
#include "drain.h"
#include "flight/flight_client.h"
#include "flight/result_batch_stream.h"

namespace {

using namespace corvane;

asio::awaitable<Result<std::unique_ptr<flight::BatchSource>>> open_flight(int port) {
  config::Uri endpoint;
  endpoint.scheme = "http";
  endpoint.host = "127.0.0.1";
  endpoint.port = static_cast<uint16_t>(port);
  co_return co_await flight::fetch_flight_results(endpoint, "bench", std::nullopt, std::nullopt);
}

/// The artifact's batches with the endpoint they arrive on.
class PeerSource : public flight::BatchSource {
 public:
  PeerSource(std::shared_ptr<skerrow::quic::Endpoint> endpoint, std::unique_ptr<skerrow::ArtifactBatchStream> batches)
      : endpoint_(std::move(endpoint)), batches_(std::move(batches)) {}
  asio::awaitable<std::optional<flight::BatchItem>> next() override { return batches_->next(); }

 private:
  std::shared_ptr<skerrow::quic::Endpoint> endpoint_;
  std::unique_ptr<skerrow::ArtifactBatchStream> batches_;
};

asio::awaitable<Result<std::unique_ptr<flight::BatchSource>>> open_peer(int port, std::string key_hex, std::string id,
                                                                        std::string token) {
  skerrow::quic::PeerAddress peer;
  for (size_t i = 0; i < peer.id.size(); ++i) peer.id[i] = static_cast<uint8_t>(std::stoi(key_hex.substr(2 * i, 2), nullptr, 16));
  peer.relay_urls.insert("https://127.0.0.1:" + std::to_string(port));
  auto executor = co_await asio::this_coro::executor;
  auto bound = skerrow::build_skerrow_endpoint(nullptr, skerrow::quic::EndpointBuilder()).bind(executor);
  if (!bound) co_return std::move(bound).error();
  std::shared_ptr<skerrow::quic::Endpoint> endpoint = std::move(bound).value();
  auto response = co_await skerrow::skerrow_request(std::nullopt, *endpoint, id, token, std::move(peer));
  if (!response) co_return response.error().to_error();
  co_return std::make_unique<PeerSource>(std::move(endpoint), std::move(response->batches));
}

asio::awaitable<int> run(char** argv) {
  std::string kind = argv[1];
  int port = std::atoi(argv[2]);
  auto start = std::chrono::steady_clock::now();
  // One awaited call per statement: gcc 12 mishandles co_await inside ?:.
  Result<std::unique_ptr<flight::BatchSource>> source = Error("no source");
  if (kind == "peer") {
    source = co_await open_peer(port, argv[3], argv[4], argv[5]);
  } else {
    source = co_await open_flight(port);
  }
  if (!source) {
    std::fprintf(stderr, "fetch failed: %s\n", source.error().full_text().c_str());
    co_return 1;
  }
  flight::ResultBatchStream stream(std::move(source).value(), std::nullopt);
  co_return co_await bench::drain_and_report(stream, kind.c_str(), start);
}

}  // namespace

int main(int argc, char** argv) {
  bool peer = argc == 6 && std::string(argv[1]) == "peer";
  bool flight = argc == 3 && std::string(argv[1]) == "flight";
  if (!peer && !flight) {
    std::fprintf(stderr, "usage: %s peer <port> <key hex> <artifact id> <token> | flight <port>\n", argv[0]);
    return 2;
  }
  // As the program's query command does before it fetches.
  corvane::flight::keep_freed_memory_for_fetches();
  return corvane::cli::block_on_command([&] { return run(argv); });
}
