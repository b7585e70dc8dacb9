// `corvane parameter`: the run parameters of a project file, through the
// core's parameter command.
#pragma once

#include "cli/app/context.h"
#include "cli/parameter/parameter_args.h"
#include "common/result.h"

namespace corvane::cli {

Status parameter_command(const CommandContext& ctx, ParameterArgs args);

}  // namespace corvane::cli
