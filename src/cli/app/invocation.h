// Start-up of one invocation after its command line was parsed: everything
// between the parse result and the command handler.
#pragma once

#include <memory>
#include <string>

#include "cli/app/context.h"
#include "common/result.h"

namespace corvane::cli {

/// The client name that starts the program's identification text.
inline constexpr std::string_view kClientName = "corvane-cli";

/// The profile named by `--profile`, else by CORVANE_PROFILE, else "default",
/// resolved with the environment's overrides.
Result<config::ResolvedConfig> resolve_profile(const std::optional<std::string>& profile);

/// Resolves the profile (`--profile`, else CORVANE_PROFILE, else "default"),
/// sets the client identification, refuses a missing or non-ASCII API key,
/// builds the REST agent, reads the client time-out and draws the trace id.
Result<CommandContext> build_context(GlobalArgs global, IoStreams io, std::shared_ptr<ProgressDisplay> progress);

/// Logs the debug event "cli invocation" with the trace id and the parsed
/// command, which ties every request of the invocation to it.
void log_invocation(const CommandContext& ctx, const std::string& command_debug);

}  // namespace corvane::cli
