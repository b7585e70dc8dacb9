// `corvane info`: the profile in use, the program's version, and what the job
// service knows about the caller (user, organisation, runners).
#pragma once

#include <asio/awaitable.hpp>

#include "cli/app/context.h"
#include "common/result.h"

namespace corvane::cli {

/// Prints labelled lines to standard output, the same for `--output json`.
/// Runs on the per-command runtime (`block_on_command`). Nothing is printed
/// when the client cannot be built or the call fails.
asio::awaitable<Status> info_command(const CommandContext& ctx);

/// `info_command` on a runtime of its own.
Status run_info_command(const CommandContext& ctx);

}  // namespace corvane::cli
