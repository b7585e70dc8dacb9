// `corvane namespace`: lists the namespaces of a reference, creates and
// deletes namespaces on a branch.
#pragma once

#include <string>
#include <vector>

#include "api/records.h"
#include "cli/context.h"
#include "common/result.h"
#include "cli/commands/namespace.h"

namespace corvane::cli {

Status namespace_command(const CommandContext& ctx, NamespaceArgs args);

}  // namespace corvane::cli
