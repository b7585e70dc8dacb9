/*
 * Declares the `ls`, `rm` and `set` subcommands of `corvane parameter` and moves the parsed values
 * into the matching alternative of ParameterCommand. augment_args and from_arg_matches are linked
 * by argument ids and value types, so both must be edited together. The checks here cover presence
 * only: how a value, its type and a file fit together is not examined. The debug_value overloads
 * write the records as text and hide the value of a parameter declared secret.
 */
#include "cli/commands/parameter.h"

#include "cli/args/debug_text.h"

namespace corvane::cli {

using namespace args;

namespace {

constexpr const char* kLsExamples = R"(
  # List parameters in current directory
  corvane parameter ls

  # List parameters in specific project directory
  corvane parameter ls --project-dir /path/to/project
)";

constexpr const char* kRmExamples = R"(
  # Remove parameter from current project
  corvane parameter rm db_connection

  # Remove parameter from specific project
  corvane parameter rm api_key --project-dir /path/to/project
)";

constexpr const char* kSetExamples = R"(
  # Set string parameter
  corvane parameter set env production --type str

  # Set integer parameter
  corvane parameter set max_rows 1000 --type int

  # Set boolean parameter
  corvane parameter set debug true --type bool

  # Set secret parameter
  corvane parameter set api_key plumfrogtea --type secret --required

  # Set parameter from file
  corvane parameter set config --type str --file config.json

  # Set parameter with description
  corvane parameter set db_host localhost --type str --description "Database host"
)";

// All three subcommands share this option. Because of default_to, the record normally carries "."
// when the user gives no directory, although the field is an optional.
Arg project_dir() {
  return option("project_dir", 'p', "Path to the root Corvane project directory").value(path_value()).default_to(".");
}

}  // namespace

void ParameterArgs::augment_args(Command& cmd) {
  Command ls = subcommand("ls", "List all parameters in a project", kLsExamples, {"list"});
  ls.arg(project_dir());
  // "delete" is a hidden alias; the dispatch in from_arg_matches knows only "rm", so the main name
  // must be what the parser reports.
  Command rm = subcommand("rm", "Remove a parameter from a project", kRmExamples, {"delete"});
  rm.arg(positional("name", "Name of the parameter to remove").require()).arg(project_dir());
  Command set = subcommand("set", "Set a parameter value in a project", kSetExamples);
  // Only the name is required. The value may be left out because --file can supply it, as in `set
  // config --type str --file config.json`.
  set.arg(positional("name", "Name").require())
      .arg(positional("default_value", "A default value"))
      .arg(option("type", 0, "The type of the parameter").value(enum_value<ParameterSetType>()))
      .arg(option("description", 0, "A description of the parameter"))
      .arg(flag("required", 0, "Mark the parameter as required"))
      .arg(flag("optional", 0, "Mark the parameter as optional"))
      .arg(option("file", 'f', "Read value from file").value(path_value()))
      .arg(project_dir());
  cmd.subcommand(std::move(ls)).subcommand(std::move(rm)).subcommand(std::move(set));
  cmd.subcommand_required = true;
  cmd.help_when_empty = true;
}

Extracted<ParameterArgs> ParameterArgs::from_arg_matches(Matches& parent) {
  auto sub = parent.take_subcommand();
  // Returns an error and does not fall back to ls, in line with subcommand_required in
  // augment_args.
  if (!sub) return unexpected(missing_subcommand_field());
  auto& [name, m] = *sub;
  if (name == "ls") return ParameterArgs{ParameterLsArgs{take_optional<std::string>(m, "project_dir")}};
  if (name == "rm") {
    ParameterRmArgs a;
    CRV_ASSIGN_OR_RETURN(a.name, take_required<std::string>(m, "name"));
    a.project_dir = take_optional<std::string>(m, "project_dir");
    return ParameterArgs{std::move(a)};
  }
  if (name == "set") {
    ParameterSetArgs a;
    CRV_ASSIGN_OR_RETURN(a.name, take_required<std::string>(m, "name"));
    a.default_value = take_optional<std::string>(m, "default_value");
    // Stays empty when --type is not typed, so the command can tell "no type given" from each real
    // type. A typed keyword is stored as a member index and cast to ParameterSetType.
    a.type = take_optional_enum<ParameterSetType>(m, "type");
    a.description = take_optional<std::string>(m, "description");
    // Two separate bools keep three cases apart: marked required, marked optional, and neither
    // flag typed. Each flag must have a stored value, or extraction ends here with an error.
    CRV_ASSIGN_OR_RETURN(a.required, take_required<bool>(m, "required"));
    CRV_ASSIGN_OR_RETURN(a.optional, take_required<bool>(m, "optional"));
    a.file = take_optional<std::string>(m, "file");
    a.project_dir = take_optional<std::string>(m, "project_dir");
    return ParameterArgs{std::move(a)};
  }
  return unexpected(unknown_subcommand_field(name));
}

void debug_value(std::string& out, const ParameterLsArgs& a) {
  RecordText(out, "ParameterLsArgs").field("project_dir", a.project_dir).end();
}

void debug_value(std::string& out, const ParameterRmArgs& a) {
  RecordText(out, "ParameterRmArgs").field("name", a.name).field("project_dir", a.project_dir).end();
}

void debug_value(std::string& out, const ParameterSetArgs& a) {
  RecordText rec(out, "ParameterSetArgs");
  rec.field("name", a.name);
  // An empty type compares unequal to Secret, so no separate check for its presence is needed.
  if (a.type == ParameterSetType::Secret && a.default_value) {
    // Wrapped in an optional to match the field's own type: the text still shows that a value was
    // given, while a secret without one takes the other branch and is written as absent.
    rec.field("default_value", std::optional<Redacted>(Redacted{}));
  } else {
    rec.field("default_value", a.default_value);
  }
  rec.field("type", a.type)
      .field("description", a.description)
      .field("required", a.required)
      .field("optional", a.optional)
      .field("file", a.file)
      .field("project_dir", a.project_dir)
      .end();
}

void debug_value(std::string& out, const ParameterArgs& a) {
  // Indexed like ParameterCommand: Ls, Rm, Set.
  static constexpr const char* kNames[] = {"Ls", "Rm", "Set"};
  RecordText(out, "ParameterArgs").field("command", choice_text(a.command, kNames)).end();
}

}  // namespace corvane::cli
