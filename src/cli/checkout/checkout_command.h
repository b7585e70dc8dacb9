// `corvane checkout`: makes a branch, created first with -b, the profile's
// active branch.
#pragma once

#include "cli/app/context.h"
#include "cli/checkout/checkout_args.h"
#include "common/result.h"

namespace corvane::cli {

Status checkout_command(const CommandContext& ctx, CheckoutArgs args);

}  // namespace corvane::cli
