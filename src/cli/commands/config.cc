/*
 * Declares the `set` and `get` subcommands of `corvane config` and converts the one that was
 * parsed into the matching alternative of ConfigCommand. The ids and value types given in
 * augment_args must agree with those read in from_arg_matches. A missing or unknown subcommand
 * becomes a usage error, as does a missing required value.
 */
#include "cli/commands/config.h"

#include "cli/args/debug_text.h"

namespace corvane::cli {

using namespace args;

namespace {

constexpr const char* kSetExamples = R"(
  # Set configuration value
  corvane config set api_key bird_tea
)";

constexpr const char* kGetExamples = R"(
  # Show the current profile
  corvane config get

  # Show all profiles
  corvane config get --all
)";

}  // namespace

void ConfigArgs::augment_args(Command& cmd) {
  Command set = subcommand("set", "Set a configuration value", kSetExamples);
  set.arg(positional("name", "Setting name").value(enum_value<ConfigKey>()).require())
      .arg(positional("value", "Value to set").require());
  Command get = subcommand("get", "Get the current configuration", kGetExamples);
  get.arg(flag("all", 'a', "Show all the available profiles"));
  cmd.subcommand(std::move(set)).subcommand(std::move(get));
  cmd.subcommand_required = true;
  cmd.help_when_empty = true;
}

Extracted<ConfigArgs> ConfigArgs::from_arg_matches(Matches& parent) {
  auto sub = parent.take_subcommand();
  if (!sub) return unexpected(missing_subcommand_field());
  auto& [name, m] = *sub;
  if (name == "set") {
    ConfigSetArgs a;
    CRV_ASSIGN_OR_RETURN(a.name, take_required_enum<ConfigKey>(m, "name"));
    CRV_ASSIGN_OR_RETURN(a.value, take_required<std::string>(m, "value"));
    return ConfigArgs{std::move(a)};
  }
  if (name == "get") {
    ConfigGetArgs a;
    // Flags are taken as required, so a bool has to be stored even when --all was not typed;
    // without one the missing-argument error is returned.
    CRV_ASSIGN_OR_RETURN(a.all, take_required<bool>(m, "all"));
    return ConfigArgs{a};
  }
  return unexpected(unknown_subcommand_field(name));
}

void debug_value(std::string& out, const ConfigSetArgs& a) {
  RecordText rec(out, "ConfigSetArgs");
  rec.field("name", a.name);
  // The name field is written in both cases, so the text still tells which setting was given when
  // its value is hidden.
  if (a.name == ConfigKey::ApiKey) {
    rec.field("value", Redacted{});
  } else {
    rec.field("value", a.value);
  }
  rec.end();
}

void debug_value(std::string& out, const ConfigGetArgs& a) { RecordText(out, "ConfigGetArgs").field("all", a.all).end(); }

void debug_value(std::string& out, const ConfigArgs& a) {
  // The names follow the order of the alternatives in ConfigCommand; a new subcommand must be
  // inserted at the same position in both.
  static constexpr const char* kNames[] = {"Set", "Get"};
  RecordText(out, "ConfigArgs").field("command", choice_text(a.command, kNames)).end();
}

}  // namespace corvane::cli
