// Arguments of `corvane config` and its subcommands.
#pragma once

#include <string>
#include <variant>

#include "cli/app/record.h"
#include "cli/app/value_enums.h"
#include "cli/args/command.h"

namespace corvane::cli {

struct ConfigSetArgs {
  static constexpr const char* kName = "ConfigSetArgs";
  ConfigKey name = ConfigKey::ApiKey;
  std::string value;  // as typed; what a key accepts is the config command's business

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("name", r.name);
    f("value", r.value);
  }
};

struct ConfigGetArgs {
  static constexpr const char* kName = "ConfigGetArgs";
  bool all = false;  // every profile, not only the current one

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("all", r.all);
  }
};

/// Alternatives in the order of the subcommands: set, get.
using ConfigCommand = std::variant<ConfigSetArgs, ConfigGetArgs>;

struct ConfigArgs {
  static constexpr const char* kName = "ConfigArgs";
  static constexpr const char* kSubcommands[] = {"set", "get"};
  static constexpr const char* kMembers[] = {"Set", "Get"};
  using Choice = ConfigCommand;
  Choice command;

  static void augment_args(args::Command& cmd);
  static Extracted<ConfigArgs> from_arg_matches(args::Matches& m) { return read_group<ConfigArgs>(m); }
};

/// An API key being set is shown as <redacted>.
void debug_value(std::string& out, const ConfigSetArgs& a);

}  // namespace corvane::cli
