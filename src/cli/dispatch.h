// The one place where a parsed command line meets the command handlers.
#pragma once

#include "cli/commands/root.h"

namespace corvane::cli {

/// Runs the parsed command and returns the process exit code. Start-up
/// (logging, configuration, the command context) belongs here too.
int dispatch(Args args);

}  // namespace corvane::cli
