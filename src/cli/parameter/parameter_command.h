// `corvane parameter`: lists, sets and removes the run parameters of a
// project file, then prints the parameter table.
#pragma once

#include "cli/app/context.h"
#include "cli/parameter/parameter_args.h"
#include "common/result.h"

namespace corvane::cli {

Status parameter_command(const CommandContext& ctx, ParameterArgs args);

}  // namespace corvane::cli
