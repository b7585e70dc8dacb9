// The blocking HTTP agent that sends every catalog request of one command-line
// invocation or one Python Client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/request.h"
#include "common/error_codes.h"
#include "common/result.h"

namespace corvane::api {

/// A reply of any status. Error statuses are replies too: the service
/// explains its failures in the body, and only the parsers can read it.
struct HttpResponse {
  uint16_t status = 0;
  /// The body as received, after content decoding (gzip and the like).
  std::string body;
};

struct RestAgentOptions {
  /// Limit on a whole exchange, connecting included; absent means none.
  std::optional<std::chrono::milliseconds> timeout;
};

/// Sends prepared requests over HTTP/1.1, plain or over TLS.
///
/// Proxies come from the environment (http_proxy, https_proxy, no_proxy and
/// their kin), certificates are checked against the operating system's store,
/// compressed replies are accepted and decoded, and redirects are not
/// followed (the authorization header must not travel to another host).
/// Paths go out exactly as built: dot segments are never resolved.
///
/// One agent serves every call of its owner and keeps connections alive
/// between them. It may be used from several threads at once; calls that
/// overlap get connections of their own.
class RestAgent {
 public:
  explicit RestAgent(RestAgentOptions options = {});
  ~RestAgent();
  RestAgent(const RestAgent&) = delete;
  RestAgent& operator=(const RestAgent&) = delete;

  /// Sends `request` and waits for the whole reply. Fails, with the failing
  /// layer's message and code `kTransportErrorCode`, only when no complete
  /// reply was read.
  Result<HttpResponse> send(const PreparedRequest& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::api
