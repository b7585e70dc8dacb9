// The job service's account query, shared by Client.info and the encryption
// of secret run parameters (which needs the organisation's public key).
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>

#include "grpc/commander.h"

namespace corvane::python {

/// Asks the job service for the caller's account on `commander`, a copy of
/// the Client's job-service client; `client_timeout` seconds (0: none)
/// replace the Client's time-out for this call. Runs on the module runtime.
asio::awaitable<commander::CallResult<commander::pb::GetCorvaneInfoResponse>> call_get_corvane_info(
    commander::CommanderClient commander, std::optional<uint64_t> client_timeout);

}  // namespace corvane::python
