// The job service's GetCorvaneInfo call as the commands make it: who the
// caller is, their organisation with its parameter-encryption key, and the
// runner machines.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>

#include "cli/app/context.h"
#include "common/result.h"
#include "grpc/commander.h"
#include "project/parameter_edit.h"

namespace corvane::cli {

/// Asks the job service about the caller, carrying the invocation's
/// "traceparent"; the client's time-out bounds the call.
asio::awaitable<commander::CallResult<commander::pb::GetCorvaneInfoResponse>> get_corvane_info(
    const commander::CommanderClient& client, const CommandContext& ctx);

/// The organisation's default key for secret parameter values, fetched with a
/// client of its own bounded by `timeout`. A client that cannot be built is
/// that error; every other failure says "Failed to fetch organization-default
/// public key" over its cause.
asio::awaitable<Result<project::OrgPublicKey>> fetch_org_public_key(const CommandContext& ctx,
                                                                    std::chrono::nanoseconds timeout);

}  // namespace corvane::cli
