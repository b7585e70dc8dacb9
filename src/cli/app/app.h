// Reading the command line, shared by the process entry and the program
// modules it loads.
#pragma once

#include <variant>

#include "cli/app/root_args.h"

namespace corvane::cli {

/// Parses the command line. Help and version requests and usage errors are
/// written out here and come back as the process exit code.
std::variant<Args, int> parse_invocation(int argc, char** argv);

}  // namespace corvane::cli
