// `corvane namespace`: lists the namespaces of a reference, creates and
// deletes namespaces on a branch.
#pragma once

#include <string>
#include <vector>

#include "api/records.h"
#include "cli/app/context.h"
#include "cli/namespace/namespace_args.h"
#include "common/result.h"

namespace corvane::cli {

Status namespace_command(const CommandContext& ctx, NamespaceArgs args);

}  // namespace corvane::cli
