// `corvane branch`: list, create, delete, rename, merge, inspect and compare
// branches, and make one the profile's active branch.
#pragma once

#include <string>
#include <string_view>

#include "cli/app/context.h"
#include "cli/branch/branch_args.h"
#include "common/result.h"

namespace corvane::cli {

Status branch_command(const CommandContext& ctx, BranchArgs args);

/// Makes an existing branch the profile's active branch; any failure to read
/// it back becomes "branch {} doesn't exist or is inaccessible".
Status checkout_existing_branch(const CommandContext& ctx, const std::string& branch);

/// The zone of a branch: its name up to the first ".", or the whole name.
std::string_view branch_zone(std::string_view name);

}  // namespace corvane::cli
