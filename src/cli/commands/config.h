// Arguments of `corvane config` and its subcommands.
#pragma once

#include <string>
#include <variant>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/commands/extract.h"
#include "cli/commands/value_enums.h"

namespace corvane::cli {

struct ConfigSetArgs {
  ConfigKey name = ConfigKey::ApiKey;
  std::string value;  // as typed; what a key accepts is the config command's business
};

struct ConfigGetArgs {
  bool all = false;  // every profile, not only the current one
};

using ConfigCommand = std::variant<ConfigSetArgs, ConfigGetArgs>;

struct ConfigArgs {
  ConfigCommand command;

  static void augment_args(args::Command& cmd);
  static Extracted<ConfigArgs> from_arg_matches(args::Matches& m);
};

/// An API key being set is shown as <redacted>.
void debug_value(std::string& out, const ConfigSetArgs& a);
void debug_value(std::string& out, const ConfigGetArgs& a);
void debug_value(std::string& out, const ConfigArgs& a);

}  // namespace corvane::cli
