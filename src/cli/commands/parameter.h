// Arguments of `corvane parameter` and its subcommands.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/commands/extract.h"
#include "cli/commands/value_enums.h"

namespace corvane::cli {

struct ParameterLsArgs {
  std::optional<std::string> project_dir;  // "." unless given
};

struct ParameterRmArgs {
  std::string name;
  std::optional<std::string> project_dir;
};

/// Texts and paths arrive as typed; whether they fit the type is the
/// parameter command's business.
struct ParameterSetArgs {
  std::string name;
  std::optional<std::string> default_value;
  std::optional<ParameterSetType> type;
  std::optional<std::string> description;
  bool required = false;
  bool optional = false;
  std::optional<std::string> file;  // the value is this file's content
  std::optional<std::string> project_dir;
};

using ParameterCommand = std::variant<ParameterLsArgs, ParameterRmArgs, ParameterSetArgs>;

struct ParameterArgs {
  ParameterCommand command;

  static void augment_args(args::Command& cmd);
  static Extracted<ParameterArgs> from_arg_matches(args::Matches& m);
};

void debug_value(std::string& out, const ParameterLsArgs& a);
void debug_value(std::string& out, const ParameterRmArgs& a);
/// The value of a secret parameter is shown as <redacted>.
void debug_value(std::string& out, const ParameterSetArgs& a);
void debug_value(std::string& out, const ParameterArgs& a);

}  // namespace corvane::cli
