// `corvane tag`: lists, creates, deletes and renames the catalog's tags.
#pragma once

#include "cli/context.h"
#include "common/result.h"
#include "cli/commands/tag.h"

namespace corvane::cli {

Status tag_command(const CommandContext& ctx, TagArgs args);

}  // namespace corvane::cli
