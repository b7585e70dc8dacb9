// What every command handler is given: the invocation's global options, its
// resolved profile, the one REST agent, the trace id, the client time-out, the
// progress display and the output streams.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "api/catalog_client.h"
#include "api/rest_agent.h"
#include "cli/app/root_args.h"
#include "cli/output/terminal.h"
#include "cli/spinner/progress.h"
#include "common/trace.h"
#include "config/resolved_config.h"

namespace corvane::cli {

/// Built once per invocation after the profile is resolved and lent
/// read-only to the command's handler.
struct CommandContext {
  GlobalArgs global;
  /// Absent when `--client-timeout` was not given or was -1. Converted once,
  /// saturating, so every command can hand it on as it is.
  std::optional<std::chrono::nanoseconds> client_timeout;
  std::shared_ptr<const api::RestAgent> agent;
  TraceId trace_id;
  config::ResolvedConfig config;
  std::shared_ptr<ProgressDisplay> progress;
  IoStreams io;

  /// The client of every catalog call of the command: each request carries
  /// the invocation's trace id in its "traceparent" header, with a fresh span id.
  api::CatalogClient catalog() const;
  /// A fresh "traceparent" value of the invocation's trace: the job-service
  /// requests carry it as metadata, as the catalog requests carry it as a header.
  std::string traceparent() const;
  /// Whether results are printed as one JSON document (`--output json`).
  bool json_output() const;
  /// The branch a command uses when the user names none: the profile's
  /// active branch, else "main".
  std::string default_ref() const { return config.active_branch.value_or("main"); }
};

/// A new spinner on the invocation's progress display.
Spinner new_spinner(const CommandContext& ctx);

/// The part of its invocation every job-service command body uses; each
/// command's environment adds its own fields, so that tests can drive the
/// body without a whole invocation.
struct CommandEnvironment {
  const config::ResolvedConfig* config = nullptr;
  /// --client-timeout, if given.
  std::optional<std::chrono::nanoseconds> client_timeout;
  TraceId trace_id;
  /// Standard output.
  Stream* out = nullptr;
};

/// Fills `env` from the invocation `ctx`, which must outlive it.
void fill_command_environment(const CommandContext& ctx, CommandEnvironment& env);

}  // namespace corvane::cli
