// Channels to the commander and to Flight servers: one target, TLS settings
// and user agent, created lazily (nothing connects before the first call).
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/uri.h"

namespace corvane::rpc {

/// The target of gRPC's own log lines ("Handshake failed ..."): without
/// `route_grpc_logs` gRPC prints them on standard error itself, around our
/// error reports and past the log filter.
inline constexpr std::string_view kGrpcLogTarget = "corvane::grpc_core";

/// Hands gRPC's log lines to our logger under `kGrpcLogTarget`, at debug level
/// (gRPC's debug lines at trace, its assertion failures at error). Installed
/// once per process, before the first channel; `make_channel` calls it.
void route_grpc_logs();

/// The trusted roots: the operating system's bundle (or SSL_CERT_FILE) followed
/// by the public roots compiled into the program. Read once per process.
const std::string& trusted_roots_pem();

/// The "host:port" gRPC target of an endpoint; fails without a host.
Result<std::string> channel_target(const config::Uri& endpoint);

/// A lazily connected channel: TLS for "https" (ALPN h2, the endpoint's host as
/// server name), in the clear for "http"; any other scheme is refused. `user_agent` goes first in the
/// "user-agent" header; it must be a valid header value. With `stream_window`,
/// each response stream may run at most that many bytes ahead of its reader
/// and the peer may send it in large frames; without it, gRPC sizes the window
/// itself and lets it grow without bound.
Result<std::shared_ptr<::grpc::Channel>> make_channel(const config::Uri& endpoint,
                                                      const std::optional<std::string>& user_agent,
                                                      std::optional<int> stream_window = std::nullopt);

}  // namespace corvane::rpc
