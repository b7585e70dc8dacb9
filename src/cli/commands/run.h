// Arguments of `corvane run`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/args/value_parsers.h"
#include "cli/commands/extract.h"
#include "cli/commands/value_enums.h"

namespace corvane::cli {

struct RunArgs {
  std::optional<std::string> project_dir;  // "." unless given
  std::optional<std::string> ref;          // absent: the active branch
  std::optional<std::string> namespace_;   // absent: the project's default
  bool no_cache = false;
  PreviewMode preview = PreviewMode::Off;
  bool strict = false;
  bool no_transaction = false;
  bool dry_run = false;
  std::vector<args::KeyValue> param;
  bool detach = false;
  std::vector<args::KeyValue> arg;
  std::optional<args::Priority> priority;

  static void augment_args(args::Command& cmd);
  static Extracted<RunArgs> from_arg_matches(args::Matches& m);
};

/// Parameter values can be secrets: their debug text shows only the keys.
void debug_value(std::string& out, const RunArgs& a);

}  // namespace corvane::cli
