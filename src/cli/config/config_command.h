// `corvane config`: shows the profiles of the configuration file and sets
// one setting of one profile in place.
#pragma once

#include "cli/app/root_args.h"
#include "cli/config/config_args.h"
#include "cli/output/terminal.h"
#include "common/result.h"
#include "config/resolved_config.h"

namespace corvane::cli {

/// Runs before any profile is resolved or any key checked, so that a user
/// without a working profile can still make one.
Status config_command(const ConfigArgs& args, const GlobalArgs& global, const IoStreams& io);

/// The lines of one profile for `config get`: its name, a masked API key,
/// the active branch ("main" when none) and its args, tab-separated.
std::string profile_block(const config::ResolvedConfig& profile);

}  // namespace corvane::cli
