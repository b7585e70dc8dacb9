// The one place where a parsed command line meets the command handlers.
#pragma once

#include "cli/app/context.h"
#include "cli/app/root_args.h"
#include "cli/parameter/parameter_args.h"
#include "cli/query/query_args.h"

namespace corvane::cli {

/// The handlers of the commands that talk to the job service or fetch query
/// results. The job service's libraries (gRPC and what it loads) and Arrow are
/// most of what a start costs, and the catalog commands need neither, so each
/// program module carries only the handlers its commands need; a command
/// without one is not available in that module.
struct ServiceHandlers {
  Status (*info)(const CommandContext& ctx) = nullptr;
  Status (*parameter)(const CommandContext& ctx, ParameterArgs args) = nullptr;
  Status (*query)(const CommandContext& ctx, QueryArgs args) = nullptr;
  Status (*job)(const CommandContext& ctx, JobArgs args) = nullptr;
  Status (*run)(const CommandContext& ctx, RunArgs args) = nullptr;
  Status (*table)(const CommandContext& ctx, TableArgs args) = nullptr;
};

/// Runs the parsed command and returns the process exit code. Start-up
/// (logging, configuration, the command context) belongs here too.
int dispatch(Args args, const ServiceHandlers& handlers);

/// Parses the command line, runs the command and returns the process exit
/// code: the main function of a program module.
int run_main(int argc, char** argv, const ServiceHandlers& handlers);

}  // namespace corvane::cli
