#include "client/peer_session.h"

// gcc 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines a large frame's allocator; the pairing is correct.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/experimental/awaitable_operators.hpp>

#include <utility>

#include "client/transfer_endpoint.h"
#include "common/log.h"

namespace corvane::skerrow {
namespace {

using StreamPair = std::pair<std::unique_ptr<quic::RecvStream>, std::unique_ptr<quic::RecvStream>>;

/// Carries the first failed opening out of the join, which then abandons the
/// other one.
struct OpeningFailed {
  SkerrowError error;
};

asio::awaitable<std::unique_ptr<quic::RecvStream>> open_or_throw(quic::Connection& connection, StreamKind kind) {
  auto opened = co_await open_peer_stream(connection, kind);
  if (!opened) throw OpeningFailed{std::move(opened).error()};
  co_return std::move(opened).value();
}

/// Opens the stdout and stderr streams concurrently; the first failure ends
/// both.
asio::awaitable<Result<StreamPair, SkerrowError>> open_both(quic::Connection& connection) {
  using namespace asio::experimental::awaitable_operators;
  std::optional<SkerrowError> failure;
  try {
    auto [out, err] =
        co_await (open_or_throw(connection, StreamKind::Stdout) && open_or_throw(connection, StreamKind::Stderr));
    co_return StreamPair(std::move(out), std::move(err));
  } catch (OpeningFailed& failed) {
    failure = std::move(failed.error);
  } catch (asio::multiple_exceptions& both) {
    // Both failed before either could end the join: the first one counts.
    try {
      std::rethrow_exception(both.first_exception());
    } catch (OpeningFailed& failed) {
      failure = std::move(failed.error);
    }
  }
  co_return std::move(*failure);
}

void debug_event(std::string message) { log::emit(log::Level::Debug, kClientTarget, std::move(message)); }

/// Whether an opening failed only because the peer refused the early data
/// it was sent in.
bool rejected_early_write(const SkerrowError& e) {
  if (e.kind() != SkerrowError::Kind::Internal) return false;
  for (const Error* c = e.cause(); c != nullptr; c = c->cause())
    if (c->code() == quic::kEarlyDataRejectedCode) return true;
  return false;
}

}  // namespace

PeerSession::PeerSession(std::unique_ptr<quic::RecvStream> stdout_stream,
                         std::unique_ptr<quic::RecvStream> stderr_stream, quic::Connection connection)
    : stdout_(std::move(stdout_stream)), stderr_(std::move(stderr_stream)), connection_(std::move(connection)) {}

PeerSession::PeerSession(PeerSession&& other) noexcept
    : stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      connection_(std::exchange(other.connection_, std::nullopt)) {}

PeerSession::~PeerSession() {
  if (connection_) connection_->close(0, "done");
  stdout_.reset();
  stderr_.reset();
}

asio::awaitable<Result<std::unique_ptr<quic::RecvStream>, SkerrowError>> open_peer_stream(quic::Connection& connection,
                                                                                         StreamKind kind) {
  auto opened = co_await connection.open_bi();
  if (!opened) co_return SkerrowError::connection_closed(std::move(opened).error());
  quic::BiStream stream = std::move(opened).value();
  const uint8_t byte[] = {stream_kind_byte(kind)};
  Status written = co_await stream.send->write_all(byte);
  if (!written) co_return SkerrowError::internal(Error("writing the stream kind failed", std::move(written).error()));
  if (Status finished = stream.send->finish(); !finished) co_return SkerrowError::stream_closed();
  co_return std::move(stream.recv);
}

asio::awaitable<Result<PeerSession, SkerrowError>> skerrow_connect(quic::Endpoint& endpoint, quic::PeerAddress peer) {
  auto connecting = co_await endpoint.connect(std::move(peer), std::string(kSkerrowAlpn));
  if (!connecting) co_return SkerrowError::connect(std::move(connecting).error());

  auto zero_rtt = connecting->into_0rtt();
  if (!zero_rtt) {
    debug_event("0rtt not possible");
    auto connection = co_await connecting->handshake();
    if (!connection) co_return SkerrowError::connect(std::move(connection).error());
    auto streams = co_await open_both(*connection);
    if (!streams) co_return std::move(streams).error();
    co_return PeerSession(std::move(streams->first), std::move(streams->second), std::move(connection).value());
  }

  quic::Connection& connection = zero_rtt->connection;
  auto early = co_await open_both(connection);
  // A kind byte that could not go out because the runner refused the early
  // data is not a failure: the verdict below says so, and the streams are
  // opened again on the established connection.
  if (!early && !rejected_early_write(early.error())) co_return std::move(early).error();
  bool accepted = co_await zero_rtt->verdict.accepted();
  if (accepted && early) {
    co_return PeerSession(std::move(early->first), std::move(early->second), std::move(connection));
  }
  if (auto reason = connection.close_reason(); reason && !connection.established()) {
    // The handshake itself failed (a peer without the dialled key among
    // others): that is a failed connection, whatever was sent early.
    co_return SkerrowError::connect(*reason);
  }
  debug_event("0rtt rejected");
  if (early) early = StreamPair();  // release the refused halves first
  auto streams = co_await open_both(connection);
  if (!streams) co_return std::move(streams).error();
  co_return PeerSession(std::move(streams->first), std::move(streams->second), std::move(connection));
}

}  // namespace corvane::skerrow
