// `corvane commit`: the commit history of a reference in one of five text
// layouts or as JSON.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "api/records.h"
#include "cli/app/context.h"
#include "cli/commit/commit_args.h"
#include "common/result.h"

namespace corvane::cli {

Status commit_command(const CommandContext& ctx, CommitArgs args);

/// The `--property` filter: each "key=value" split at its first "=", texts
/// without "=" skipped, the last value of a repeated key kept.
std::map<std::string, std::string> commit_property_filter(const std::vector<std::string>& properties);

/// One commit in a text layout; the header line carries a colour that the
/// output stream removes where colours are off.
std::string format_commit(const api::Commit& commit, CommitFormat format);

}  // namespace corvane::cli
