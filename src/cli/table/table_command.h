// `corvane table`: lists, shows, deletes and reverts tables, registers an
// existing Iceberg table, and starts the table jobs (creation from files,
// its plan and the plan's application, data import, external tables).
#pragma once

#include "cli/app/context.h"
#include "cli/table/table_args.h"
#include "common/result.h"

namespace corvane::cli {

Status table_command(const CommandContext& ctx, TableArgs args);

}  // namespace corvane::cli
