#include "cli/dispatch.h"

#include <fmt/format.h>

#include <cstdio>

namespace corvane::cli {

// Placeholder until the command handlers land: only `version` is served.
int dispatch(Args args) {
  if (std::holds_alternative<VersionCommand>(args.command.value)) {
    std::fputs(fmt::format("corvane {}\n", version_text()).c_str(), stdout);
    return 0;
  }
  std::fputs("Error: not implemented yet\n", stderr);
  return 1;
}

}  // namespace corvane::cli
