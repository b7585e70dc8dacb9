#include "python/query/peer_fetch.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace corvane::python {

asio::awaitable<QueryResult> fetch_peer_result(const ClientState&, const commander::pb::QueryResultArtifact& artifact,
                                               std::optional<uint64_t>, std::chrono::seconds) {
  if (artifact.server_public_key().size() != 32) {
    co_return unexpected(PendingError::query_error("invalid skerrow public key"));
  }
  co_return unexpected(PendingError::query_error(
      "the query result is offered over the peer transfer, which this client cannot fetch yet"));
}

}  // namespace corvane::python
