// `corvane tag`: lists, creates, deletes and renames the catalog's tags.
#pragma once

#include "cli/app/context.h"
#include "cli/tag/tag_args.h"
#include "common/result.h"

namespace corvane::cli {

Status tag_command(const CommandContext& ctx, TagArgs args);

}  // namespace corvane::cli
