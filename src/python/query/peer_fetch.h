// Fetching a query result that the runner offers over the peer transfer.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

#include "grpc/messages.h"
#include "python/client/client.h"
#include "python/query/query_execution.h"

namespace corvane::python {

/// Opens the artifact's result from the runner that holds it. The artifact's
/// key must be an Ed25519 public key (32 bytes): the runner is checked
/// against it before anything is asked.
asio::awaitable<QueryResult> fetch_peer_result(const ClientState& client,
                                               const commander::pb::QueryResultArtifact& artifact,
                                               std::optional<uint64_t> max_rows, std::chrono::seconds timeout);

}  // namespace corvane::python
