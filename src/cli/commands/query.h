// Arguments of `corvane query`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/args/value_parsers.h"
#include "cli/commands/extract.h"

namespace corvane::cli {

struct QueryArgs {
  std::optional<std::string> sql;
  std::optional<std::string> ref;  // absent: the active branch
  std::optional<std::string> namespace_;
  std::optional<std::string> file;  // read the SQL from this file instead
  bool no_cache = false;
  std::uint64_t max_rows = 10;  // 0 means no limit, like all_rows
  bool all_rows = false;
  bool no_trunc = false;
  std::vector<args::KeyValue> arg;
  std::optional<args::Priority> priority;

  /// Adds the arguments and usage examples to the `query` command.
  static void augment_args(args::Command& cmd);
  static Extracted<QueryArgs> from_arg_matches(args::Matches& m);
};

void debug_value(std::string& out, const QueryArgs& a);

}  // namespace corvane::cli
